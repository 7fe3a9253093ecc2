// The earlier passwords of credentials.
#include "database/password_history_store.h"

#include "core/setting_defaults.h"
#include "database/connection.h"
#include "services/encryption_service.h"

#include <cstdint>

namespace kestrune {

namespace db {

// Starts from the default and lets a stored row override it, so a missing row and a NULL value
// both give the default. A stored " 7 " is trimmed to 7, "-3" becomes 0 (keep nothing), and "abc"
// falls back to the default.
int history_max_of(SQLite::Database &db, qint64 user_id)
{
    QString text = QString::fromLatin1(setting_default("history_max"));
    SQLite::Statement st(db, "SELECT value FROM settings WHERE user_id = ? AND key = 'history_max'");
    st.bind(1, static_cast<std::int64_t>(user_id));
    if (st.executeStep() && !st.getColumn(0).isNull())
        text = column_variant(st.getColumn(0)).toString();
    bool ok = false;
    // toInt also reports failure for empty text and for numbers beyond int, so those end up at the
    // default too instead of at 0, which would make the next trim erase the whole history.
    const int wanted = text.trimmed().toInt(&ok);
    if (!ok)
        return QString::fromLatin1(setting_default("history_max")).toInt();
    return wanted < 0 ? 0 : wanted;
}

// Goes from the cheapest test to the dearest: identical bytes settle it without opening anything,
// then plaintexts are compared, then the bytes decide. The order matters because two different
// tokens can hold the same password.
PasswordChange compare_passwords(const QByteArray &old_token, const QByteArray &new_token,
                                 const EncryptionService *service)
{
    if (old_token == new_token)
        return {};
    if (service && !old_token.isEmpty() && !new_token.isEmpty()) {
        const EncryptionService::Opened before(*service, old_token);
        const EncryptionService::Opened after(*service, new_token);
        if (!before.failed() && !after.failed()) {
            if (before.text() == after.text())
                return {};
            // The old plaintext decides here, not the token's length, since a token that is not
            // empty can still hold an empty password.
            return {true, !before.text().isEmpty()};
        }
        return {true, true};  // an old token that does not open is still kept
    }
    // Reached without a service or when either token is empty. The bytes are already known to
    // differ, so this counts as a change; going from an empty token to a filled one gives changed
    // without keep_old.
    return {true, !old_token.isEmpty()};
}

// Newest means highest id, not replaced_at, whose whole seconds of local time can tie or run
// backwards. With a limit of 2 and ids 4, 7 and 9, the inner query picks 9 and 7, and 4 is
// deleted. With a limit of 0 it picks nothing, so every row of this credential goes.
void trim_password_history(SQLite::Database &db, qint64 user_id, qint64 cred_id)
{
    SQLite::Statement trim(db, "DELETE FROM credential_history WHERE user_id = ? AND credential_id = ? "
                               "AND id NOT IN (SELECT id FROM credential_history WHERE user_id = ? "
                               "AND credential_id = ? ORDER BY id DESC LIMIT ?)");
    trim.bind(1, static_cast<std::int64_t>(user_id));
    trim.bind(2, static_cast<std::int64_t>(cred_id));
    trim.bind(3, static_cast<std::int64_t>(user_id));
    trim.bind(4, static_cast<std::int64_t>(cred_id));
    trim.bind(5, history_max_of(db, user_id));
    trim.exec();
}

void keep_replaced_password(SQLite::Database &db, qint64 user_id, qint64 cred_id, const QByteArray &old_token)
{
    SQLite::Statement ins(db, "INSERT INTO credential_history (credential_id, user_id, password_blob, replaced_at) "
                              "VALUES (?, ?, ?, datetime('now', 'localtime'))");
    ins.bind(1, static_cast<std::int64_t>(cred_id));
    ins.bind(2, static_cast<std::int64_t>(user_id));
    bind_blob(ins, 3, old_token);
    ins.exec();
    // Trimming after the insert makes the new row count towards the limit: a full history loses
    // its oldest row, and a limit of 0 removes the new row at once.
    trim_password_history(db, user_id, cred_id);
}

} // namespace db

namespace {

bool owns_credential(SQLite::Database &db, qint64 user_id, qint64 cred_id)
{
    SQLite::Statement st(db, "SELECT 1 FROM credentials WHERE id = ? AND user_id = ?");
    st.bind(1, static_cast<std::int64_t>(cred_id));
    st.bind(2, static_cast<std::int64_t>(user_id));
    return st.executeStep();
}

} // namespace

std::vector<PasswordHistoryEntry> PasswordHistoryStore::list(qint64 user_id, qint64 cred_id) const
{
    return db::run_operation(db_path_, db::Access::Read, [&](SQLite::Database &db) {
        std::vector<PasswordHistoryEntry> out;
        SQLite::Statement st(db, "SELECT replaced_at, password_blob FROM credential_history "
                                 "WHERE user_id = ? AND credential_id = ? ORDER BY id DESC");
        st.bind(1, static_cast<std::int64_t>(user_id));
        st.bind(2, static_cast<std::int64_t>(cred_id));
        // The index is a position in id order, not a stored value. token() and restore() find
        // their row by the same order, so an index from this list points to a different entry once
        // another password has been replaced or restored.
        int index = 0;
        while (st.executeStep())
            out.push_back({index++, db::column_variant(st.getColumn(0)).toString(),
                           db::column_bytes(st.getColumn(1)).value_or(QByteArray())});
        return out;
    });
}

std::optional<QByteArray> PasswordHistoryStore::token(qint64 user_id, qint64 cred_id, int index) const
{
    // SQLite treats a negative OFFSET as 0, so without this check -1 would return the newest
    // entry.
    if (index < 0)
        return std::nullopt;
    return db::run_operation(db_path_, db::Access::Read, [&](SQLite::Database &db) -> std::optional<QByteArray> {
        SQLite::Statement st(db, "SELECT password_blob FROM credential_history WHERE user_id = ? "
                                 "AND credential_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?");
        st.bind(1, static_cast<std::int64_t>(user_id));
        st.bind(2, static_cast<std::int64_t>(cred_id));
        st.bind(3, index);
        if (!st.executeStep())
            return std::nullopt;
        // A NULL blob comes back as an empty token, which keeps it apart from nullopt, the answer
        // for no such entry.
        return db::column_bytes(st.getColumn(0)).value_or(QByteArray());
    });
}

bool PasswordHistoryStore::clear(qint64 user_id, qint64 cred_id) const
{
    return db::run_operation(db_path_, db::Access::Write, [&](SQLite::Database &db) {
        // The delete alone could not tell an unknown credential from one with an empty history.
        // With this check, clearing a history that is already empty still returns true.
        if (!owns_credential(db, user_id, cred_id))
            return false;
        SQLite::Statement del(db, "DELETE FROM credential_history WHERE user_id = ? AND credential_id = ?");
        del.bind(1, static_cast<std::int64_t>(user_id));
        del.bind(2, static_cast<std::int64_t>(cred_id));
        del.exec();
        return true;
    });
}

// Swaps two tokens as stored, without opening either. With current D and history C, B, A,
// restoring index 1 makes B current and leaves D, C, A. Both lookups come before the first write,
// so a false result has changed nothing.
bool PasswordHistoryStore::restore(qint64 user_id, qint64 cred_id, int index) const
{
    if (index < 0)
        return false;
    return db::run_operation(db_path_, db::Access::Write, [&](SQLite::Database &db) {
        SQLite::Statement current(db, "SELECT password_blob FROM credentials WHERE id = ? AND user_id = ?");
        current.bind(1, static_cast<std::int64_t>(cred_id));
        current.bind(2, static_cast<std::int64_t>(user_id));
        if (!current.executeStep())
            return false;
        // Must be read before the UPDATE below overwrites it, as this is the token that goes into
        // the history at the end.
        const QByteArray now_token = db::column_bytes(current.getColumn(0)).value_or(QByteArray());

        SQLite::Statement pick(db, "SELECT id, password_blob FROM credential_history WHERE user_id = ? "
                                   "AND credential_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?");
        pick.bind(1, static_cast<std::int64_t>(user_id));
        pick.bind(2, static_cast<std::int64_t>(cred_id));
        pick.bind(3, index);
        if (!pick.executeStep())
            return false;
        const std::int64_t entry = pick.getColumn(0).getInt64();
        const QByteArray old_token = db::column_bytes(pick.getColumn(1)).value_or(QByteArray());

        // The chosen entry leaves before the replaced password enters, so a full history stays at
        // its limit. In the other order the trim would push out the oldest entry to make room.
        SQLite::Statement drop(db, "DELETE FROM credential_history WHERE id = ? AND user_id = ?");
        drop.bind(1, entry);
        drop.bind(2, static_cast<std::int64_t>(user_id));
        drop.exec();
        // The token is usable here only because rekey_vault reseals credential_history together
        // with the credentials, so old entries open under the same key as current ones.
        SQLite::Statement set(db, "UPDATE credentials SET password_blob = ?, "
                                  "password_changed_at = datetime('now', 'localtime'), "
                                  "updated_at = datetime('now', 'localtime') WHERE id = ? AND user_id = ?");
        db::bind_blob(set, 1, old_token);
        set.bind(2, static_cast<std::int64_t>(cred_id));
        set.bind(3, static_cast<std::int64_t>(user_id));
        set.exec();
        db::keep_replaced_password(db, user_id, cred_id, now_token);
        return true;
    });
}

} // namespace kestrune
