#pragma once
// The bridge on the run's process vault, built once and unlocked.
#include "controllers/main_controller.h"

#include <QAbstractItemModel>

namespace bench {

// The MainController on the process vault (the vault that KESTRUNE_DB_NAME
// names), with the benchmark account selected and unlocked. nullptr (with a
// reason) when it cannot be unlocked.
kestrune::MainController *unlocked_bridge(const char **why = nullptr);
// Destroys the bridge (before the application object goes).
void release_bridge();

// The bridge's list model of the filtered credentials.
inline QAbstractItemModel *list_model(kestrune::MainController *b)
{
    return qobject_cast<QAbstractItemModel *>(b->credentialModel());
}

} // namespace bench
