// Credential editing. Ids from the views are honoured only when they name a
// credential of the active account as loaded: all accounts share one file.
#include "controllers/main_controller_p.h"

#include "core/name_text.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "services/field_sealer.h"

namespace kestrune {
namespace {

// A name given by the views, its text without control characters (a value
// that is no text, such as null, as it is).
QVariant name_without_controls(const QVariant &name)
{
    if (name.typeId() != QMetaType::QString)
        return name;
    return name_text::without_controls(name.toString());
}

// These are keys of the map sent by the views, not column names: a password is written as
// password_blob, notes as notes_blob and a folder as folder_id.
const QString K_PASSWORD = QStringLiteral("password");
const QString K_NOTES = QStringLiteral("notes");
const QString K_FOLDER = QStringLiteral("folder");

} // namespace

// Searches only the rows now listed, so an id that is not among them gives null. The pointer leads
// into the listing and must not be used after _show_credential, which may replace or remove rows.
const CredentialRow *MainController::_own_credential(const QString &cred_id) const
{
    return credential_list::find_by_id(listing_.rows(), cred_id);
}

// Turns a folder name into its id by reading the account's folders from storage; the first folder
// with that name wins. A null variant means no folder, and an unknown name gives the same null as
// NO_FOLDER_NAME.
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
        QVariantMap cleaned = data;
        const auto name = cleaned.find(QStringLiteral("service_name"));
        // Cleaned in the local copy, and only if the key was sent: a missing name stays missing.
        if (name != cleaned.end())
            *name = name_without_controls(*name);
        // Read directly before the write, after all preparation, because _show_credential expects
        // exactly one counted change between this value and its own reading.
        const auto before = _before_write();
        const std::optional<qint64> id = db_->add_credential(cleaned, *active_user_id_);
        if (!id)
            return;
        // The row has to be in the listing before it is selected: setSelectedId announces
        // selectedItem, which looks the id up there and would otherwise find nothing.
        _show_credential(*id, before);
        setIsAddingCredential(false);
        setSelectedId(QString::number(*id));
    });
}

// Partial update: only keys present in data enter changes. Returns false for an id that is not
// listed, for secrets sent while there is no encryption service, and when update_credential
// reports failure.
bool MainController::updateCredential(const QVariantMap &data)
{
    return run_slot(false, [&] {
        touch();
        const QString cred_id = data.value(bridge_keys::ID).toString();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return false;
        // Copied out of the row because record may dangle once _show_credential has changed the
        // listing.
        const qint64 record_id = record->id;
        const QVariant row_id = QVariant(static_cast<qlonglong>(record_id));

        QVariantMap changes;
        for (const char *key : {"service_name", "username", "email", "website"}) {
            const QString k = QString::fromLatin1(key);
            if (data.contains(k))
                changes.insert(k, k == QLatin1String("service_name") ? name_without_controls(data.value(k))
                                                                     : data.value(k));
        }
        // The views say favourite where the column is is_favourite.
        if (data.contains(QStringLiteral("favourite")))
            changes.insert(QStringLiteral("is_favourite"), data.value(QStringLiteral("favourite")));
        // An id takes precedence over a name: with both keys sent, folder is ignored, so two
        // folders of the same name can still be told apart.
        if (data.contains(QStringLiteral("folder_id")))
            changes.insert(QStringLiteral("folder_id"), _folder_ref_by_id(data.value(QStringLiteral("folder_id"))));
        else if (data.contains(K_FOLDER))
            changes.insert(QStringLiteral("folder_id"), _folder_ref(data.value(K_FOLDER).toString()));

        EncryptionService *enc = get_encryption_service();
        // Checked before anything is written, so an edit that carries a secret is refused as a
        // whole and its name or website is not stored alone.
        if (!enc && (data.contains(K_PASSWORD) || data.contains(K_NOTES)))
            return false;  // locked: the secrets could not be sealed
        if (enc) {
            using field_sealer::Field;
            if (data.contains(K_PASSWORD)) {
                // Without a token the blob is left out of changes, so this edit does not touch the
                // stored password.
                if (auto token = field_sealer::seal_edited(*enc, Field::Password, data.value(K_PASSWORD).toString()))
                    changes.insert(QStringLiteral("password_blob"), *token);
            }
            if (data.contains(K_NOTES)) {
                if (auto token = field_sealer::seal_edited(*enc, Field::Notes, data.value(K_NOTES).toString()))
                    changes.insert(QStringLiteral("notes_blob"), *token);
            }
        }
        const auto before = _before_write();
        const bool stored = db_->update_credential(*active_user_id_, row_id, changes);
        // Runs after a failed write too: if the counter did not move by exactly one, this becomes
        // a full reload and the list shows what is stored.
        _show_credential(record_id, before);
        return stored;
    });
}

// Flips the flag as it stands in the listing, not as read afresh from storage: a listed true
// writes 0, a listed false writes 1.
void MainController::toggleFavourite(const QString &cred_id)
{
    run_slot([&] {
        touch();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return;
        const bool favourite = record->favourite;
        const qint64 id = record->id;
        const auto before = _before_write();
        db_->update_credential(*active_user_id_, QVariant(static_cast<qlonglong>(id)),
                               QVariantMap{{QStringLiteral("is_favourite"), favourite ? 0 : 1}});
        _show_credential(id, before);
    });
}

void MainController::updateCredentialFolder(const QString &cred_id, const QString &folder_name)
{
    run_slot([&] {
        touch();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return;
        const qint64 id = record->id;
        // Resolved before the counter is read, so that nothing but the update lies between the two
        // counter readings.
        const QVariant folder = _folder_ref(folder_name);
        const auto before = _before_write();
        db_->update_credential(*active_user_id_, QVariant(static_cast<qlonglong>(id)),
                               QVariantMap{{QStringLiteral("folder_id"), folder}});
        _show_credential(id, before);
    });
}

void MainController::deleteCredential(const QString &cred_id)
{
    run_slot([&] {
        touch();
        const CredentialRow *record = _own_credential(cred_id);
        if (!record)
            return;
        const qint64 id = record->id;
        const auto before = _before_write();
        db_->delete_credential(*active_user_id_, QVariant(static_cast<qlonglong>(id)));
        _show_credential(id, before);
        // Needed although _show_credential checks the selection as well: while an edit form is
        // open, that check keeps the selected id.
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
        const qint64 id = record->id;
        const auto before = _before_write();
        db_->permanently_delete_credential(*active_user_id_, QVariant(static_cast<qlonglong>(id)));
        // If the row is gone, reading it again yields nothing, and _put_row takes it out of the
        // listing and moves later positions down.
        _show_credential(id, before);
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
        const qint64 id = record->id;
        const auto before = _before_write();
        db_->restore_credential(*active_user_id_, QVariant(static_cast<qlonglong>(id)));
        // The selection is left to _announce_selection, which clears it if the current filter no
        // longer shows the row and no edit form is open.
        _show_credential(id, before);
    });
}

void MainController::purgeDeletedItems()
{
    run_slot([&] {
        touch();
        if (!active_user_id_)
            return;
        db_->purge_deleted_credentials(*active_user_id_);
        // A purge can remove several rows at once, which the one-row path of _show_credential
        // cannot show, so everything is read again.
        load_from_db();
    });
}

} // namespace kestrune
