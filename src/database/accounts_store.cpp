// Accounts and their settings.
#include "database/db_manager.h"

#include "core/setting_defaults.h"
#include "database/backup_copies.h"
#include "database/connection.h"
#include "services/encryption_service.h"
#include "services/password_hasher.h"
#include "services/secure_random.h"

#include <cstdint>
#include <SQLiteCpp/Exception.h>

#include <array>
#include <utility>

namespace kestrune {

namespace {

using db::Access;
using db::run_operation;

constexpr int VAULT_SALT_LEN = 16;

// A missing id and the id 0 both mean that no account is signed in; the settings methods then
// touch no file.
bool has_account(std::optional<qint64> user_id) { return user_id && *user_id != 0; }

} // namespace

QVariantList DatabaseManager::get_all_users()
{
    return run_operation(db_path_, Access::Read, [](SQLite::Database &db) {
        QVariantList users;
        SQLite::Statement st(db, "SELECT id, full_name, email FROM users ORDER BY id");
        while (st.executeStep()) {
            QVariantMap u;
            u.insert(QStringLiteral("id"), db::column_variant(st.getColumn(0)));
            u.insert(QStringLiteral("full_name"), db::column_variant(st.getColumn(1)));
            u.insert(QStringLiteral("email"), db::column_variant(st.getColumn(2)));
            users.append(u);
        }
        return users;
    });
}

bool DatabaseManager::is_vault_registered()
{
    return run_operation(db_path_, Access::Read, [](SQLite::Database &db) {
        SQLite::Statement st(db, "SELECT 1 FROM users LIMIT 1");
        // One row is enough to answer, so the accounts are not counted.
        return st.executeStep();
    });
}

// Hash and salt are ready before the write begins. The account row and its first settings are then
// written in one operation, and the new row's id is returned.
qint64 DatabaseManager::register_vault(const QString &full_name, const QString &email, const QString &password)
{
    // Argon2 takes a while; the file is not held meanwhile.
    const QString hash = password_hasher::hash(password);
    const QByteArray salt = secure_random_bytes(VAULT_SALT_LEN);
    return run_operation(db_path_, Access::Write, [&](SQLite::Database &db) {
        SQLite::Statement ins(db, "INSERT INTO users (full_name, email, master_password_hash, vault_salt) "
                                  "VALUES (?, ?, ?, ?)");
        db::bind_text(ins, 1, full_name);
        db::bind_text(ins, 2, email);
        db::bind_text(ins, 3, hash);
        db::bind_blob(ins, 4, salt);
        ins.exec();
        // Read before the settings are inserted, because a later insert on this connection can
        // change the last row id.
        const qint64 id = db.getLastInsertRowid();

        SQLite::Statement set(db, "INSERT OR REPLACE INTO settings (user_id, key, value) VALUES (?, ?, ?)");
        for (const SettingDefault &setting : SETTING_DEFAULTS) {
            // Defaults without this mark get no row, so get_setting answers them with the default
            // its caller passes.
            if (!setting.written_at_registration)
                continue;
            set.bind(1, static_cast<std::int64_t>(id));
            set.bind(2, setting.key);
            set.bind(3, setting.value);
            set.exec();
            // A statement that has run must be reset before it can be bound and run again for the
            // next setting.
            set.reset();
        }
        return id;
    });
}

bool DatabaseManager::verify_password(qint64 user_id, const QString &password)
{
    // Only the stored hash is fetched inside the operation. The slow Argon2 check runs after it,
    // so the file is not held meanwhile.
    const std::optional<QString> stored = run_operation(db_path_, Access::Read, [&](SQLite::Database &db) {
        SQLite::Statement st(db, "SELECT master_password_hash FROM users WHERE id = ?");
        st.bind(1, static_cast<std::int64_t>(user_id));
        std::optional<QString> hash;
        if (st.executeStep() && !st.getColumn(0).isNull())
            hash = QString::fromUtf8(st.getColumn(0).getText(), st.getColumn(0).getBytes());
        return hash;
    });
    // An unknown id, a NULL hash and an empty hash all fail here, before the hasher is asked.
    if (!stored || stored->isEmpty())
        return false;
    return password_hasher::verify(password, *stored);
}

std::optional<QByteArray> DatabaseManager::get_vault_salt(qint64 user_id)
{
    return run_operation(db_path_, Access::Read, [&](SQLite::Database &db) {
        SQLite::Statement st(db, "SELECT vault_salt FROM users WHERE id = ?");
        st.bind(1, static_cast<std::int64_t>(user_id));
        std::optional<QByteArray> salt;
        // An id with no row leaves the result empty, which the caller must tell apart from a salt
        // that was found.
        if (st.executeStep())
            salt = db::column_bytes(st.getColumn(0));
        return salt;
    });
}

std::optional<QVariantMap> DatabaseManager::get_user_info(qint64 user_id)
{
    return run_operation(db_path_, Access::Read, [&](SQLite::Database &db) {
        SQLite::Statement st(db, "SELECT full_name, email FROM users WHERE id = ?");
        st.bind(1, static_cast<std::int64_t>(user_id));
        std::optional<QVariantMap> info;
        // At most one row can match the id. Without one the result stays empty, and wipe_user_data
        // relies on that to see that the account does not exist.
        if (st.executeStep()) {
            QVariantMap m;
            m.insert(QStringLiteral("full_name"), db::column_variant(st.getColumn(0)));
            m.insert(QStringLiteral("email"), db::column_variant(st.getColumn(1)));
            info = std::move(m);
        }
        return info;
    });
}

std::optional<QString> DatabaseManager::get_setting(std::optional<qint64> user_id, const QString &key,
                                                    const std::optional<QString> &default_value)
{
    // With no account there is nothing to look up, so the caller's default comes back as it is,
    // even when it is itself empty.
    if (!has_account(user_id))
        return default_value;
    return run_operation(db_path_, Access::Read, [&](SQLite::Database &db) -> std::optional<QString> {
        SQLite::Statement st(db, "SELECT value FROM settings WHERE user_id = ? AND key = ?");
        st.bind(1, static_cast<std::int64_t>(*user_id));
        db::bind_text(st, 2, key);
        // There are three outcomes. With a default of "0", a key without a row gives "0", a row
        // holding NULL gives no value at all, and a row holding "1" gives "1". The default thus
        // stands in for a missing row only, not for a stored NULL.
        if (!st.executeStep())
            return default_value;
        const SQLite::Column v = st.getColumn(0);
        if (v.isNull())
            return std::nullopt;
        // The byte count is passed along so that the text does not end early at an embedded zero
        // character.
        return QString::fromUtf8(v.getText(), v.getBytes());
    });
}

void DatabaseManager::set_setting(std::optional<qint64> user_id, const QString &key, const QString &value)
{
    // Without an account the value is dropped silently; the caller gets no sign of it.
    if (!has_account(user_id))
        return;
    run_operation(db_path_, Access::Write, [&](SQLite::Database &db) {
        SQLite::Statement st(db, "INSERT OR REPLACE INTO settings (user_id, key, value) VALUES (?, ?, ?)");
        st.bind(1, static_cast<std::int64_t>(*user_id));
        db::bind_text(st, 2, key);
        db::bind_text(st, 3, value);
        st.exec();
    });
}

void DatabaseManager::set_settings(std::optional<qint64> user_id, const SettingValues &values)
{
    // An empty set returns before a write operation is started.
    if (!has_account(user_id) || values.isEmpty())
        return;
    run_operation(db_path_, Access::Write, [&](SQLite::Database &db) {
        // One prepared statement serves all pairs within a single write operation, which spares
        // opening one operation for each setting as repeated set_setting calls would.
        SQLite::Statement st(db, "INSERT OR REPLACE INTO settings (user_id, key, value) VALUES (?, ?, ?)");
        for (const auto &[key, value] : values) {
            st.bind(1, static_cast<std::int64_t>(*user_id));
            db::bind_text(st, 2, key);
            db::bind_text(st, 3, value);
            st.exec();
            st.reset();
        }
    });
}

QHash<QString, QString> DatabaseManager::get_settings(qint64 user_id)
{
    // Only stored rows are returned and no defaults are filled in, so a caller must expect keys to
    // be absent. A stored NULL appears as a null string under its key, where get_setting would
    // return no value.
    return run_operation(db_path_, Access::Read, [&](SQLite::Database &db) {
        QHash<QString, QString> values;
        SQLite::Statement st(db, "SELECT key, value FROM settings WHERE user_id = ?");
        st.bind(1, static_cast<std::int64_t>(user_id));
        while (st.executeStep()) {
            const SQLite::Column k = st.getColumn(0);
            const SQLite::Column v = st.getColumn(1);
            values.insert(QString::fromUtf8(k.getText(), k.getBytes()),
                          v.isNull() ? QString() : QString::fromUtf8(v.getText(), v.getBytes()));
        }
        return values;
    });
}

WipeResult DatabaseManager::wipe_user_data(qint64 user_id)
{
    // Must come before the deletion: the backup copies are matched by id and email together, and
    // the email is gone once the users row is deleted.
    const std::optional<QVariantMap> me = get_user_info(user_id);
    run_operation(db_path_, Access::Write, [&](SQLite::Database &db) {
        // The account's settings go with its row (ON DELETE CASCADE).
        for (const char *sql : {"DELETE FROM credential_history WHERE user_id = ?",
                                "DELETE FROM credential_fields WHERE user_id = ?",
                                "DELETE FROM credentials WHERE user_id = ?", "DELETE FROM folders WHERE user_id = ?",
                                "DELETE FROM users WHERE id = ?"}) {
            // The statements run in list order, with the rows that carry the user's id first and
            // the users row last, so nothing is left pointing at a deleted account.
            SQLite::Statement st(db, sql);
            st.bind(1, static_cast<std::int64_t>(user_id));
            st.exec();
        }
    });
    WipeResult result;
    // An id that had no account leaves the backup copies untouched and returns the result with its
    // initial values.
    if (!me)
        return result;
    // Runs after the live vault's operation has ended. A copy that cannot be handled is reported
    // in copies_left and does not bring the deleted account back.
    const db::CopyRewrite copies =
        db::remove_account_from_copies(db_path_, user_id, me->value(QStringLiteral("email")).toString());
    result.copies_rewritten = copies.rewritten;
    result.copies_removed = copies.removed;
    result.copies_left = copies.left;
    return result;
}

// Stores what the caller has already prepared: the tokens must have been encrypted under the key
// that belongs to new_password and new_salt. Hash, salt and tokens go into one write operation,
// because a new salt beside old tokens would leave the credentials unreadable.
bool DatabaseManager::change_master_password(qint64 user_id, const QString &new_password,
                                             const QByteArray &new_salt,
                                             const QList<ReEncryptedCredential> &re_encrypted_credentials)
{
    // Hashing failures pass on; they happen before the file is touched.
    const QString hash = password_hasher::hash(new_password);
    const EncryptionService *service = get_encryption_service();
    // The salt of the key now in use is noted before the operation starts, to be compared with the
    // vault inside it. Without an encryption service the comparison is left out.
    const std::optional<QByteArray> service_salt =
        service ? std::optional<QByteArray>(service->salt()) : std::nullopt;
    // Only SQLite errors turn into false. An exception of another type passes through to the
    // caller, as a hashing failure does.
    try {
        run_operation(db_path_, Access::Write, [&](SQLite::Database &db) {
            // The new tokens were made from the current key's plaintexts; if
            // another instance changed the key meanwhile they would be wrong.
            if (service_salt)
                db::ensure_vault_key_current(db, user_id, *service_salt);

            // The salt is replaced after the check above, which has to see the one still stored.
            SQLite::Statement user(db, "UPDATE users SET master_password_hash = ?, vault_salt = ? WHERE id = ?");
            db::bind_text(user, 1, hash);
            db::bind_blob(user, 2, new_salt);
            user.bind(3, static_cast<std::int64_t>(user_id));
            user.exec();

            SQLite::Statement cred(db, "UPDATE credentials SET password_blob = ?, notes_blob = ?, "
                                       "updated_at = datetime('now', 'localtime') WHERE id = ?");
            for (const ReEncryptedCredential &c : re_encrypted_credentials) {
                // The id arrives in the caller's form. One that cannot be turned into a row id is
                // skipped, and the remaining credentials are still updated.
                const std::optional<qint64> id = db::to_row_id(c.id);
                if (!id)
                    continue; // names no row
                db::bind_blob(cred, 1, c.password_blob);
                db::bind_blob(cred, 2, c.notes_blob);
                cred.bind(3, static_cast<std::int64_t>(*id));
                cred.exec();
                cred.reset();
            }
        });
    } catch (const SQLite::Exception &) {
        return false; // rolled back: hash, salt and tokens are as they were
    }
    return true;
}

} // namespace kestrune
