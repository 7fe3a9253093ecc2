// Credential editing. Ids from the views are honoured only when they name a
// credential of the active account as loaded: all accounts share one file.
#include "controllers/main_controller_p.h"

#include "database/db_manager.h"
#include "services/encryption_service.h"

namespace kestrune {
namespace {

const QString K_PASSWORD = QStringLiteral("password");
const QString K_NOTES = QStringLiteral("notes");
const QString K_FOLDER = QStringLiteral("folder");

bool is_placeholder(const QString &value)
{
    return value == QLatin1String(PLACEHOLDER_LOCKED) || value == QLatin1String(PLACEHOLDER_DECRYPTION_FAILED)
        || value == QLatin1String(PLACEHOLDER_ERROR);
}

// A non-null empty array, so storage writes a zero-length blob, never NULL.
QByteArray as_blob(QByteArray token)
{
    if (token.isNull())
        return QByteArray("", 0);
    return token;
}

} // namespace

const CredentialRow *MainController::_own_credential(const QString &cred_id) const
{
    return credential_list::find_by_id(credentials_, cred_id);
}

QVariant MainController::_folder_ref(const QString &folder_name)
{
    if (folder_name == bridge_keys::NO_FOLDER_NAME || !active_user_id_)
        return QVariant();
    const QVariantList folders = db_->get_all_folders(*active_user_id_);
    for (const QVariant &v : folders) {
        const QVariantMap f = v.toMap();
        if (f.value(bridge_keys::NAME).toString() == folder_name)
            return f.value(bridge_keys::ID);
    }
    return QVariant();
}

void MainController::addCredential(const QVariantMap &data)
{
    run_slot([&] {
        touch();
        if (!active_user_id_)
            return;
        const std::optional<qint64> id = db_->add_credential(data, *active_user_id_);
        if (!id)
            return;
        load_from_db();
        setIsAddingCredential(false);
        setSelectedId(QString::number(*id));
    });
}

bool MainController::updateCredential(const QVariantMap &data)
{
    return run_slot(false, [&] {
        touch();
        const QString cred_id = data.value(bridge_keys::ID).toString();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return false;
        const QVariant row_id = QVariant(static_cast<qlonglong>(record->id));

        QVariantMap changes;
        for (const char *key : {"service_name", "username", "email", "website"}) {
            const QString k = QString::fromLatin1(key);
            if (data.contains(k))
                changes.insert(k, data.value(k));
        }
        if (data.contains(QStringLiteral("favourite")))
            changes.insert(QStringLiteral("is_favourite"), data.value(QStringLiteral("favourite")));
        if (data.contains(QStringLiteral("folder_id")))
            changes.insert(QStringLiteral("folder_id"), _folder_ref_by_id(data.value(QStringLiteral("folder_id"))));
        else if (data.contains(K_FOLDER))
            changes.insert(QStringLiteral("folder_id"), _folder_ref(data.value(K_FOLDER).toString()));

        EncryptionService *enc = get_encryption_service();
        if (!enc && (data.contains(K_PASSWORD) || data.contains(K_NOTES)))
            return false;  // locked: the secrets could not be sealed
        if (enc) {
            if (data.contains(K_PASSWORD)) {
                const QString password = data.value(K_PASSWORD).toString();
                if (!password.isEmpty() && password != PASSWORD_MASK && !is_placeholder(password))
                    changes.insert(QStringLiteral("password_blob"), as_blob(enc->encrypt(password)));
            }
            if (data.contains(K_NOTES)) {
                const QString notes = data.value(K_NOTES).toString();
                if (!is_placeholder(notes))
                    changes.insert(QStringLiteral("notes_blob"), as_blob(enc->encrypt(notes)));
            }
        }
        const bool stored = db_->update_credential(row_id, changes);
        load_from_db();
        return stored;
    });
}

void MainController::toggleFavourite(const QString &cred_id)
{
    run_slot([&] {
        touch();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return;
        const bool favourite = record->favourite;
        db_->update_credential(QVariant(static_cast<qlonglong>(record->id)),
                               QVariantMap{{QStringLiteral("is_favourite"), favourite ? 0 : 1}});
        load_from_db();
    });
}

void MainController::updateCredentialFolder(const QString &cred_id, const QString &folder_name)
{
    run_slot([&] {
        touch();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return;
        const QVariant row_id = QVariant(static_cast<qlonglong>(record->id));
        db_->update_credential(row_id, QVariantMap{{QStringLiteral("folder_id"), _folder_ref(folder_name)}});
        load_from_db();
    });
}

void MainController::deleteCredential(const QString &cred_id)
{
    run_slot([&] {
        touch();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return;
        db_->delete_credential(QVariant(static_cast<qlonglong>(record->id)));
        load_from_db();
        if (cred_id == selected_id_)
            setSelectedId(QString());
    });
}

void MainController::permanentlyDeleteCredential(const QString &cred_id)
{
    run_slot([&] {
        touch();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return;
        db_->permanently_delete_credential(QVariant(static_cast<qlonglong>(record->id)));
        load_from_db();
        if (cred_id == selected_id_)
            setSelectedId(QString());
    });
}

void MainController::restoreCredential(const QString &cred_id)
{
    run_slot([&] {
        touch();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return;
        db_->restore_credential(QVariant(static_cast<qlonglong>(record->id)));
        load_from_db();
    });
}

void MainController::purgeDeletedItems()
{
    run_slot([&] {
        touch();
        if (!active_user_id_)
            return;
        db_->purge_deleted_credentials(*active_user_id_);
        load_from_db();
    });
}

} // namespace kestrune
