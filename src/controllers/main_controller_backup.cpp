// Listing the vault's backups and restoring one.
#include "controllers/main_controller_p.h"

#include "session/pin_store.h"
#include "session/settings_cache.h"

#include "database/db_manager.h"
#include "services/encryption_service.h"

namespace kestrune {

// Gives an empty list while the vault is locked, without an active account, or when storage
// throws, so a caller can't tell these from having no backups.
QVariantList MainController::listBackups()
{
    return run_slot(QVariantList(), [&] {
        if (!_is_unlocked() || !active_user_id_)
            return QVariantList();
        return db_->list_backups(*active_user_id_);
    });
}

namespace {

// The one shape for refusals, failures and successes: the four keys are present in each answer,
// with an empty safety_copy and 0 restored unless storage got far enough to report them.
QVariantMap restore_answer(bool ok, const QString &error, const QString &safety = QString(), int restored = 0)
{
    return QVariantMap{{QStringLiteral("ok"), ok},
                       {QStringLiteral("error"), error},
                       {QStringLiteral("safety_copy"), safety},
                       {QStringLiteral("restored"), restored}};
}

} // namespace

// Passes an empty master password, which the full form refuses, so this call ends in a message and
// never reaches storage.
QVariantMap MainController::restoreBackup(const QString &file)
{
    return restoreBackup(file, QString());
}

QVariantMap MainController::restoreBackup(const QString &file, const QString &masterPassword,
                                          const QString &copyPassword)
{
    return run_slot(restore_answer(false, QStringLiteral("The backup could not be restored.")), [&] {
        touch();
        if (!_is_unlocked() || !active_user_id_)
            return restore_answer(false, QStringLiteral("Unlock the vault to restore a backup."));
        // Refused before storage is asked, so an empty entry doesn't count as a wrong try.
        if (masterPassword.isEmpty())
            return restore_answer(false, QStringLiteral("The master password is needed."));
        if (lockoutRemaining() > 0)
            return restore_answer(false, QStringLiteral("Too many wrong master passwords. Try again in %1 seconds.")
                                             .arg(lockoutRemaining()));
        const EncryptionService *service = get_encryption_service();
        if (!service)
            return restore_answer(false, QStringLiteral("Unlock the vault to restore a backup."));
        const BackupRestoreResult result =
            db_->restore_backup(file, *active_user_id_, masterPassword, *service, copyPassword);
        // Only a wrong master password counts towards the lockout; a restore that fails for
        // another reason leaves the count alone.
        if (result.wrong_master_password)
            _note_master_check(false);
        // Tested apart from ok: a restore that fails after making its safety copy has still
        // changed the list.
        if (!result.safety_copy.isEmpty())
            Q_EMIT backupsChanged();
        if (result.ok) {
            _note_master_check(true);
            // Folders, credentials and settings all changed: sign out and
            // let the user unlock again, with the same master password.
            _lock();
            _forget_session_pin();
            form_draft_.clear();
            // Settings cached before the restore would otherwise hide the restored ones.
            settings_->invalidate();
            active_user_id_.reset();
            registration_mode_ = false;
            filter_folder_id_.reset();
            current_filter_ = QStringLiteral("All");
            _sync_logo_downloads();
            // Signals come after the whole state is reset, so a handler that reads back sees the
            // signed-out state, not a half-changed one.
            Q_EMIT currentFolderIdChanged();
            Q_EMIT currentFilterChanged();
            Q_EMIT isLockedChanged();
            Q_EMIT isRegisteredChanged();
            Q_EMIT userInfoChanged();
        }
        return restore_answer(result.ok, result.error, result.safety_copy, result.restored);
    });
}

} // namespace kestrune
