// Listing the vault's backups and restoring one.
#include "controllers/main_controller_p.h"

#include "session/pin_store.h"
#include "session/settings_cache.h"

#include "database/db_manager.h"

namespace kestrune {

QVariantList MainController::listBackups()
{
    return run_slot(QVariantList(), [&] {
        if (!_is_unlocked())
            return QVariantList();
        return db_->list_backups();
    });
}

QVariantMap MainController::restoreBackup(const QString &file)
{
    const QVariantMap refused{{QStringLiteral("ok"), false},
                              {QStringLiteral("error"), QStringLiteral("The backup could not be restored.")},
                              {QStringLiteral("safety_copy"), QString()}};
    return run_slot(refused, [&] {
        touch();
        if (!_is_unlocked())
            return QVariantMap{{QStringLiteral("ok"), false},
                               {QStringLiteral("error"), QStringLiteral("Unlock the vault to restore a backup.")},
                               {QStringLiteral("safety_copy"), QString()}};
        const BackupRestoreResult result = db_->restore_backup(file);
        if (result.ok) {
            // The restored file may hold other accounts, passwords and
            // folders: sign out and let the user choose again.
            _lock();
            // A PIN held in memory wraps the master password of the vault
            // that was replaced; it ends with the session, as at logout.
            _forget_session_pin();
            settings_->invalidate();
            active_user_id_.reset();
            registration_mode_ = false;
            filter_folder_id_.reset();
            current_filter_ = QStringLiteral("All");
            _sync_logo_downloads();
            Q_EMIT currentFolderIdChanged();
            Q_EMIT currentFilterChanged();
            Q_EMIT isLockedChanged();
            Q_EMIT isRegisteredChanged();
            Q_EMIT userInfoChanged();
        }
        return QVariantMap{{QStringLiteral("ok"), result.ok},
                           {QStringLiteral("error"), result.error},
                           {QStringLiteral("safety_copy"), result.safety_copy}};
    });
}

} // namespace kestrune
