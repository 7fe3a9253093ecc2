// The settings' defaults and values as the views read them: one table in
// C++, and the active account's values kept here between settingsChanged,
// so a view polling a setting (the idle auto-lock) does not read the vault.
#include "controllers/main_controller_p.h"

#include "core/setting_defaults.h"
#include "database/db_manager.h"

namespace kestrune {

QVariantMap MainController::settingDefaults() const
{
    QVariantMap defaults;
    for (const SettingDefault &setting : SETTING_DEFAULTS) {
        if (setting.served_to_views)
            defaults.insert(QString::fromLatin1(setting.key), QString::fromLatin1(setting.value));
    }
    return defaults;
}

QVariantMap MainController::settings()
{
    // Served from the account's settings held in memory.
    return run_slot(settingDefaults(), [&] {
        QVariantMap values;
        for (const SettingDefault &setting : SETTING_DEFAULTS) {
            if (!setting.served_to_views)
                continue;
            const QString key = QString::fromLatin1(setting.key);
            values.insert(key, getSetting(key, QString::fromLatin1(setting.value)));
        }
        return values;
    });
}

} // namespace kestrune
