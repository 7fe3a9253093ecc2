// The settings' defaults and values as the views read them: one table in
// C++, and the active account's values kept here between settingsChanged,
// so a view polling a setting (the idle auto-lock) does not read the vault.
#include "controllers/main_controller_p.h"

#include "session/auto_lock.h"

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

QVariantMap MainController::autoLockPolicy()
{
    const auto_lock::Policy policy =
        auto_lock::policy(getSetting(QStringLiteral("auto_lock_timer"), QString::fromLatin1(setting_default("auto_lock_timer"))),
                          getSetting(QStringLiteral("lock_on_minimize"), QString::fromLatin1(setting_default("lock_on_minimize")))
                              == QLatin1String("1"));
    return QVariantMap{{QStringLiteral("idle_seconds"), policy.idle_seconds.value_or(-1)},
                       {QStringLiteral("on_window_leave"), policy.on_window_leave},
                       {QStringLiteral("immediate_idle_seconds"), auto_lock::IMMEDIATE_IDLE_SECONDS}};
}

void MainController::keepFormDraft(const QVariantMap &form)
{
    form_draft_.keep(_account(), form);
}

bool MainController::hasFormDraft()
{
    return !locked_ && form_draft_.held_for(_account());
}

QVariantMap MainController::takeFormDraft()
{
    if (locked_)
        return {};
    return form_draft_.take(_account());
}

} // namespace kestrune
