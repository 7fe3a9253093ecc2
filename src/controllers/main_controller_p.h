/*
 * Runs the controller's slot bodies behind one guard: whatever a body throws goes to
 * _on_slot_failure and the caller gets a fallback value, or nothing for a void slot. Each run
 * holds a scope that counts how deep slots are nested on the controller. When the outermost scope
 * closes, it announces the action time once if it was touched.
 */
#pragma once
// Internal to the bridge's implementation files: the slot runner and shared
// keys. Not included by anything outside src/controllers.
#include "controllers/main_controller.h"

#include <QString>
#include <type_traits>
#include <utility>

namespace kestrune {

class MainController::SlotScope {
public:
    explicit SlotScope(MainController *owner) : owner_(owner) { ++owner_->slot_depth_; }
    ~SlotScope()
    {
        // verifyPin calling unlockVault brings the depth to 2; the inner exit leaves 1 and stays
        // silent. The flag is cleared before the signal, so a handler that enters a slot starts
        // clean.
        if (--owner_->slot_depth_ == 0 && owner_->action_touched_) {
            owner_->action_touched_ = false;
            Q_EMIT owner_->lastActionTimeChanged();
        }
    }
    SlotScope(const SlotScope &) = delete;
    SlotScope &operator=(const SlotScope &) = delete;

private:
    MainController *owner_;
};

template <typename R, typename F>
R MainController::run_slot(R failure, F &&body, FailureNote note)
{
    SlotScope scope(this);
    try {
        return std::forward<F>(body)();
    } catch (...) {
        _on_slot_failure(std::current_exception(), note);
        return failure;
    }
}

template <typename F>
void MainController::run_slot(F &&body)
{
    SlotScope scope(this);
    try {
        std::forward<F>(body)();
    } catch (...) {
        _on_slot_failure(std::current_exception(), FailureNote::Quiet);
    }
}

namespace bridge_keys {
inline const QString ID = QStringLiteral("id");
inline const QString NAME = QStringLiteral("name");
inline const QString COLOR = QStringLiteral("color");
inline const QString FULL_NAME = QStringLiteral("full_name");
inline const QString EMAIL = QStringLiteral("email");
inline const QString NO_FOLDER_NAME = QStringLiteral("No Folder");
inline const QString DEFAULT_COLOR = QStringLiteral("#4B5563");
} // namespace bridge_keys

} // namespace kestrune
