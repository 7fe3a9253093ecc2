#pragma once
// The storage manager: the only code that opens the vault file. Every
// operation opens its own connection, switches foreign keys on, runs in one
// transaction, commits or rolls back and rethrows, and closes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include "database/credential_row.h"
#include <optional>
#include <stdexcept>

namespace SQLite { class Database; }

namespace kestrune {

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

inline constexpr const char *DEFAULT_FOLDER_COLOR = "#4B5563";
inline constexpr const char *DEFAULT_FOLDER_ICON = "folder.svg";
inline constexpr const char *NO_FOLDER = "No Folder";
inline constexpr int BUSY_TIMEOUT_MS = 5000;

class DatabaseManager {
public:
    // Stores the path and runs the schema check; throws on failure.
    explicit DatabaseManager(const QString &db_path);

    const QString &db_path() const { return db_path_; }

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
    void wipe_user_data(qint64 user_id);
    bool change_master_password(qint64 user_id, const QString &new_password, const QByteArray &new_salt,
                                const QList<ReEncryptedCredential> &re_encrypted_credentials);

    // ---- credentials and folders
    // Ascending id; to_records() gives the CredentialRecord maps. Rows keep
    // the stored tokens and decrypt nothing until asked (CredentialRow::open),
    // so a listing needs no encryption service and may run on any thread.
    // Every row is read afresh; a row of previous (an earlier listing, in id
    // order) that holds exactly the bytes now stored is shared instead of
    // being copied again.
    CredentialRows get_all_credentials(qint64 user_id, const CredentialRows &previous = {});
    QVariantList get_all_folders(qint64 user_id);      // FolderRecord maps, ascending id
    std::optional<qint64> add_credential(const QVariantMap &data, qint64 user_id);
    void update_credential(const QVariant &cred_id, const QVariantMap &data);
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

    // ---- backup
    // Online backup into <vault dir>/backups/<vault name>-YYYYMMDD-HHMMSS.db
    // (owner-only, never overwriting), then PRAGMA integrity_check on the copy.
    // True only when the copy says "ok"; backup_path receives its path.
    bool backup_vault(QString *backup_path = nullptr);

private:
    void _init_db();
    QString db_path_;
};

// The process-wide storage manager, created on first use with the vault path
// of the run. A failed construction leaves no instance; a later call retries.
DatabaseManager &get_db_manager();

} // namespace kestrune
