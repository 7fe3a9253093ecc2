#pragma once
// The storage manager: the only code that opens the vault file. Every
// operation opens its own connection, switches foreign keys on, runs in one
// transaction, commits or rolls back and rethrows, and closes.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include "database/credential_row.h"
#include "database/credential_tokens.h"
#include "database/transfer_records.h"
#include <functional>
#include <optional>
#include <stdexcept>

namespace SQLite { class Database; }

namespace kestrune {

class EncryptionService;

// A failure of the vault file itself (cannot be opened, is not a database,
// is busy...). what() is plain words without any secret.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An encrypting write found that the account's vault salt is no longer the
// one the current encryption service was derived from (another instance
// changed the master password). Nothing was stored.
class VaultKeyChangedError : public StorageError {
public:
    using StorageError::StorageError;
};

// One credential's new tokens for change_master_password.
struct ReEncryptedCredential {
    QVariant id;            // integer or decimal text
    QByteArray password_blob;
    QByteArray notes_blob;
};

// What restore_backup did: ok, or a plain-words error; safety_copy is the
// backup of the vault taken just before (empty when none was written).
struct BackupRestoreResult {
    bool ok = false;
    QString error;
    QString safety_copy;
    int restored = 0;  // credentials restored
    bool wrong_master_password = false;  // refused because master_password did not match
};

// What wipe_user_data did to the backup copies beside the vault.
struct WipeResult {
    int copies_rewritten = 0;  // copies that held the account and no longer do
    int copies_removed = 0;    // copies that held nothing else and were deleted
    QStringList copies_left;   // copies that could not be read or rewritten
};

inline constexpr const char *DEFAULT_FOLDER_COLOR = "#4B5563";
inline constexpr const char *DEFAULT_FOLDER_ICON = "folder.svg";
inline constexpr const char *NO_FOLDER = "No Folder";
inline constexpr int BUSY_TIMEOUT_MS = 5000;

class DatabaseManager {
public:
    // Stores the path and runs the schema check; throws on failure.
    explicit DatabaseManager(const QString &db_path);

    const QString &db_path() const { return db_path_; }

    // The file's change counter (the header's, which every committed write
    // transaction of any process advances by one), read without opening a
    // connection; nullopt when the file cannot be read. Tells a caller that
    // keeps what it read whether someone else wrote in the meantime.
    std::optional<quint32> change_counter() const;

    // ---- accounts and settings
    QVariantList get_all_users();                      // AccountSummary maps, ascending id
    bool is_vault_registered();
    qint64 register_vault(const QString &full_name, const QString &email, const QString &password);
    bool verify_password(qint64 user_id, const QString &password);
    std::optional<QByteArray> get_vault_salt(qint64 user_id);
    std::optional<QVariantMap> get_user_info(qint64 user_id);  // full_name, email
    std::optional<QString> get_setting(std::optional<qint64> user_id, const QString &key,
                                       const std::optional<QString> &default_value = std::nullopt);
    void set_setting(std::optional<qint64> user_id, const QString &key, const QString &value);
    // Several settings of one account in one transaction: all are written or
    // none (a PIN's keys never half-change).
    using SettingValues = QList<std::pair<QString, QString>>;
    void set_settings(std::optional<qint64> user_id, const SettingValues &values);
    // Every stored setting of the account (key to value; a NULL value reads
    // as a null string).
    QHash<QString, QString> get_settings(qint64 user_id);
    // Deletes the account with its credentials, folders and settings from the
    // vault, then from every backup copy that holds it (rewritten in place,
    // deleted content overwritten; a copy left without accounts is deleted).
    WipeResult wipe_user_data(qint64 user_id);
    bool change_master_password(qint64 user_id, const QString &new_password, const QByteArray &new_salt,
                                const QList<ReEncryptedCredential> &re_encrypted_credentials);
    // The master-password change with its reading and writing in one write
    // transaction, so no other instance's write falls between them: checks
    // that the account's vault salt is still current.salt()
    // (VaultKeyChangedError otherwise), opens every credential's password and
    // notes, recycled ones included, under current, seals them under next and
    // stores them with the hash of new_password and next.salt(). False, with
    // nothing changed, when a field does not open (it would be lost) or a
    // statement fails. Hashing happens before the file is opened; each
    // plaintext lives only while its credential is sealed, and is wiped.
    bool rekey_vault(qint64 user_id, const QString &new_password, const EncryptionService &current,
                     const EncryptionService &next);

    // ---- credentials and folders
    // Ascending id; to_records() gives the CredentialRecord maps. Rows keep
    // the stored tokens and decrypt nothing until asked (CredentialRow::open),
    // so a listing needs no encryption service and may run on any thread.
    // Every row is read afresh; a row of previous (an earlier listing, in id
    // order) that holds exactly the bytes now stored is shared instead of
    // being copied again.
    CredentialRows get_all_credentials(qint64 user_id, const CredentialRows &previous = {});
    // One credential of the account as get_all_credentials reads it; nullopt
    // when the account has no credential of that id.
    std::optional<CredentialRow> get_credential(qint64 user_id, qint64 cred_id);
    QVariantList get_all_folders(qint64 user_id);      // FolderRecord maps, ascending id
    std::optional<qint64> add_credential(const QVariantMap &data, qint64 user_id);
    // True when the row was written (or there was nothing to assign); false
    // when no row has that id (deleted meanwhile, by another instance).
    bool update_credential(const QVariant &cred_id, const QVariantMap &data);
    void delete_credential(const QVariant &cred_id);
    void restore_credential(const QVariant &cred_id);
    void permanently_delete_credential(const QVariant &cred_id);
    void purge_deleted_credentials(qint64 user_id);
    std::optional<qint64> add_folder(const QVariant &name, const QVariant &user_id,
                                     const QString &color = DEFAULT_FOLDER_COLOR,
                                     const QVariant &parent_id = QVariant(),
                                     const QString &icon = DEFAULT_FOLDER_ICON);
    void update_folder(qint64 folder_id, const QVariantMap &data);
    void delete_folder(qint64 folder_id);
    // The same operations bound to an account: a statement about a row of
    // another account changes nothing, and a folder_id or parent_id naming
    // another account's folder throws StorageError with nothing changed. The
    // forms above bind the row's own owner.
    bool update_credential(qint64 user_id, const QVariant &cred_id, const QVariantMap &data);
    void delete_credential(qint64 user_id, const QVariant &cred_id);
    void restore_credential(qint64 user_id, const QVariant &cred_id);
    void permanently_delete_credential(qint64 user_id, const QVariant &cred_id);
    void update_folder(qint64 user_id, qint64 folder_id, const QVariantMap &data);
    void delete_folder(qint64 user_id, qint64 folder_id);

    // ---- health check
    // The account's credentials outside the recycle bin, ascending id, with
    // their tokens as stored (nothing decrypted). Throws VaultKeyChangedError
    // when the account's vault salt is no longer service_salt (the tokens
    // would not open under the caller's key). Safe on any thread: like every
    // operation it runs on a connection of its own.
    CredentialTokenList get_credential_tokens(qint64 user_id, const QByteArray &service_salt);
    // The same read of the vault file at db_path, for work that must not
    // depend on this object outliving it.
    static CredentialTokenList read_credential_tokens(const QString &db_path, qint64 user_id,
                                                      const QByteArray &service_salt);

    // ---- backup
    // Online backup into <vault dir>/backups/<vault name>-YYYYMMDD-HHMMSS.db
    // (owner-only, never overwriting), then PRAGMA integrity_check on the copy.
    // A copy never carries PIN material: pin_code, pin_salt and pin_wrapped_mp
    // are taken out of it before it counts as made. True only when the copy
    // says "ok"; backup_path receives its path.
    bool backup_vault(QString *backup_path = nullptr);
    // The backups of this vault file that hold the account (its id with its
    // e-mail), newest first: maps file, created, size, kind ("manual",
    // "pre-import", "pre-upgrade", "pre-merge", "safety"). Nothing of a copy's
    // schema runs while it is read.
    QVariantList list_backups(qint64 user_id);
    // Puts the account's own rows of a backup back, leaving every other
    // account as it is: checks master_password against the account, that
    // file is one of its backups, sound and holding the account; reads the
    // account's folders, credentials and settings from the copy (only the
    // known tables and columns, the copy opened read-only with its triggers
    // and views off); backs the vault up ("safety"); then in one write
    // transaction replaces the account's folders, credentials and settings
    // (its PIN rows stay) with the copy's. The master password stays the
    // current one: when the copy's key differs, copy_password must be the
    // one it was made with (error "other_password" without it) and every
    // field is re-encrypted under current. A field that does not open rolls
    // everything back.
    BackupRestoreResult restore_backup(const QString &file, qint64 user_id, const QString &master_password,
                                       const EncryptionService &current, const QString &copy_password = QString());
    // Takes the PIN material out of every existing copy of the vault (after
    // a PIN stops being kept in the file). False when a copy could not be
    // rewritten.
    bool strip_pin_keys_from_backups();

    // ---- automatic backups
    // The same checked online backup, named <vault name>-<kind>-YYYYMMDD-HHMMSS.db,
    // for the copies the program makes on its own: kind is "pre-upgrade"
    // (before start-up upgrades an older layout), "pre-import" (before an
    // import), "pre-merge" (before a merge) or "safety" (before a restore);
    // any other kind is refused. Afterwards only the newest
    // AUTOMATIC_BACKUPS_KEPT copies of that kind are kept; the user's own
    // copies and the other kind are never deleted.
    bool backup_vault_automatic(const QString &kind, QString *backup_path = nullptr);
    static constexpr int AUTOMATIC_BACKUPS_KEPT = 5;

    // ---- import and export (transfer_store.cpp)
    // The account's folders and credentials as stored, tokens not decrypted.
    VaultSnapshot get_transfer_snapshot(qint64 user_id);
    // In one write transaction: reads the account's snapshot, hands it to
    // plan and stores the folders and credentials plan returns (all or
    // nothing; one prepared statement per table). Stores nothing and throws
    // VaultKeyChangedError when the current key is no longer the account's,
    // StorageError when there is no current encryption service.
    ImportStored import_credentials(qint64 user_id, const std::function<ImportBatch(const VaultSnapshot &)> &plan);

private:
    void _init_db();
    CredentialRows _read_credentials(qint64 user_id, std::optional<qint64> only, const CredentialRows &previous);
    bool _update_credential(std::optional<qint64> account, const QVariant &cred_id, const QVariantMap &data);
    void _update_folder(std::optional<qint64> account, qint64 folder_id, const QVariantMap &data);
    void _delete_folder(std::optional<qint64> account, qint64 folder_id);
    // backup_vault into backups/<stem>-YYYYMMDD-HHMMSS.db.
    bool _backup_as(const QString &stem, QString *backup_path);
    QString db_path_;
};

// The process-wide storage manager, created on first use with the vault path
// of the run. A failed construction leaves no instance; a later call retries.
DatabaseManager &get_db_manager();

} // namespace kestrune
