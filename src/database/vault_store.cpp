// Credentials and folders.
#include "database/db_manager.h"

#include "database/connection.h"
#include "database/credential_fields_store.h"
#include "database/password_history_store.h"
#include "database/record_keys.h"
#include "services/encryption_service.h"

#include <QHash>
#include <QSet>
#include <cstdint>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>
#include <map>
#include <memory>
#include <string>

namespace kestrune {

namespace {

using namespace record_keys;

using db::Access;
using db::run_operation;


// Owns a raw statement through unique_ptr, so it is finalized on every exit from the scope, an
// exception included. SQLite accepts a null statement here and does nothing.
struct StmtDeleter {
    void operator()(sqlite3_stmt *st) const { sqlite3_finalize(st); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

RawStatement prepare(sqlite3 *handle, const char *sql)
{
    // The length -1 below makes SQLite read the text up to its terminating zero, so sql has to be
    // a zero-terminated string. Exactly one statement is compiled.
    sqlite3_stmt *st = nullptr;
    const int rc = sqlite3_prepare_v2(handle, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        // The exception takes its message from the handle, so it is built before another call on
        // the same connection can replace that message.
        throw SQLite::Exception(handle, rc);
    }
    return RawStatement(st);
}

// Copies one value out of the current row by the type it was stored with, not the type the column
// declares. NULL becomes an invalid QVariant.
QVariant raw_value(sqlite3_stmt *st, int col)
{
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(st, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, col));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
        // The byte count is passed along with the pointer, so text with an embedded zero byte is
        // read to its full length.
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(st, col)));
    }
    case SQLITE_BLOB: {
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(st, col));
        // SQLite hands out a null pointer for a zero-length BLOB. The result is then a null
        // QByteArray inside a valid QVariant, which still differs from NULL.
        return QVariant(QByteArray(blob, sqlite3_column_bytes(st, col)));
    }
    default:
        return QVariant();
    }
}

// A stored token without copying it: a BLOB or a token kept as TEXT.
QByteArrayView raw_token(sqlite3_stmt *st, int col, int type)
{
    if (type == SQLITE_NULL)
        return {};
    // A number stored in a token column takes the text branch, where SQLite converts it to its
    // text form.
    const char *data = type == SQLITE_BLOB ? static_cast<const char *>(sqlite3_column_blob(st, col))
                                           : reinterpret_cast<const char *>(sqlite3_column_text(st, col));
    // The view points into SQLite's own buffer and dies with the next step or the end of the
    // statement, so it has to be used or copied before then.
    return QByteArrayView(data, sqlite3_column_bytes(st, col));
}

// Keeps a value of an unusual storage type as read, for the record map.
void keep_odd(std::shared_ptr<QVariantMap> &odd, const QString &key, const QVariant &value)
{
    // The map is created on the first odd value only, so a row with the usual types carries a null
    // pointer instead of an empty map.
    if (!odd)
        odd = std::make_shared<QVariantMap>();
    odd->insert(key, value);
}

// A TEXT column: null for NULL, empty text stays non-null.
QString text_column(sqlite3_stmt *st, int col, int type, const QString &key, std::shared_ptr<QVariantMap> &odd)
{
    // One shared string serves every empty value, and it is non-null so that callers can tell
    // empty text from NULL.
    static const QString empty = QStringLiteral("");
    switch (type) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_TEXT: {
        const int len = sqlite3_column_bytes(st, col);
        if (len == 0)
            return empty;
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, col)), len);
    }
    default: {
        // The value is read with its own type first, then turned into text: an INTEGER 42 returns
        // "42" while odd keeps the number 42.
        const QVariant v = raw_value(st, col);
        keep_odd(odd, key, v);
        return v.toString();
    }
    }
}

// An INTEGER column: nullopt for NULL.
std::optional<qint64> int_column(sqlite3_stmt *st, int col, int type, const QString &key,
                                 std::shared_ptr<QVariantMap> &odd)
{
    switch (type) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_INTEGER:
        return sqlite3_column_int64(st, col);
    default: {
        const QVariant v = raw_value(st, col);
        keep_odd(odd, key, v);
        // Text that is no number gives 0 here: "abc" returns 0, and only odd still holds "abc".
        return v.toLongLong();
    }
    }
}

// Folder names of one listing: an account has few folders and many
// credentials in each, so every credential of a folder shares one string.
class FolderNames {
public:
    QString get(sqlite3_stmt *st, int col, int type, std::shared_ptr<QVariantMap> &odd)
    {
        // A name that is not TEXT bypasses the cache, because each row has to record its own odd
        // value and a cache hit would skip that.
        if (type != SQLITE_TEXT)
            return text_column(st, col, type, K_FOLDER_NAME, odd);
        // Wraps SQLite's buffer without copying it, so a lookup that hits allocates nothing for
        // the key.
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(sqlite3_column_text(st, col)),
                                                         sqlite3_column_bytes(st, col));
        const auto it = seen_.constFind(bytes);
        if (it != seen_.cend())
            return it.value();
        const QString name = text_column(st, col, type, K_FOLDER_NAME, odd);
        // The key is stored as a deep copy: the wrapped bytes belong to SQLite and would change
        // under the hash at the next step.
        seen_.insert(QByteArray(bytes.constData(), bytes.size()), name);
        return name;
    }

private:
    // Keyed by the UTF-8 bytes of the name, so two folders with equal names share one string as
    // well.
    QHash<QByteArray, QString> seen_;
};

// A TEXT-like column: its UTF-8 bytes, not copied; for a value of another
// type (kept as read in odd), the UTF-8 bytes of its text form in other.
QByteArrayView read_plain(sqlite3_stmt *st, int col, int type, const QString &key, std::shared_ptr<QVariantMap> &odd,
                          QByteArray &other)
{
    switch (type) {
    case SQLITE_NULL:
        return {};
    case SQLITE_TEXT: {
        const int len = sqlite3_column_bytes(st, col);
        // A non-null view of length 0 keeps empty text apart from NULL, which returns a null view.
        if (len == 0)
            return QByteArrayView("", 0);
        return QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(st, col)), len);
    }
    default: {
        const QVariant v = raw_value(st, col);
        keep_odd(odd, key, v);
        const QString text = v.toString();
        // A value whose text form is null reads as a null view, like NULL, though odd still holds
        // what was stored.
        if (text.isNull())
            return {};
        // The returned view points into other, so the caller's buffer has to outlive the view and
        // stay unmodified. An INTEGER 42 puts "42" in other and gives a view of 2 bytes.
        other = text.toUtf8();
        return QByteArrayView(other.constData(), other.size());
    }
    }
}

// A stored token, not copied: NULL gives a null view, a zero-length value an
// empty (non-null) one.
QByteArrayView read_token(sqlite3_stmt *st, int col, int type)
{
    if (type == SQLITE_NULL)
        return {};
    const QByteArrayView token = raw_token(st, col, type);
    // SQLite returns a null pointer for a zero-length BLOB, which would look like NULL, so a
    // literal empty string stands in for it.
    return token.isEmpty() ? QByteArrayView("", 0) : token;
}

// Two TEXT columns with the same bytes (a credential never updated has
// updated_at equal to created_at): the second shares the first's string.
bool same_text(QByteArrayView a, QByteArrayView b, int type_a, int type_b)
{
    // The types are compared too, because a null view and an empty view count as equal: without
    // that, NULL and empty text would be merged.
    return type_a == SQLITE_TEXT && type_b == SQLITE_TEXT && a == b;
}

// Reads a flag column as SQLite converts it to an integer: NULL, 0 and text that is no number are
// false, while the text "1" is true.
bool stored_true(sqlite3_stmt *st, int col, int type)
{
    return type != SQLITE_NULL && sqlite3_column_int64(st, col) != 0;
}

// To be called after a step loop. The loop ends on any code but SQLITE_ROW, so without this check
// a read error halfway would pass for the end of the list.
void check_step(sqlite3 *handle, int rc)
{
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw SQLite::Exception(handle, rc);
}

} // namespace

// Lists the account's credentials in id order, recycled ones included, since the query does not
// filter on is_deleted. Rows of previous that still match what is stored are reused instead of
// being built again.
CredentialRows DatabaseManager::get_all_credentials(qint64 user_id, const CredentialRows &previous)
{
    return _read_credentials(user_id, std::nullopt, previous);
}

// The account is part of the query, so an id that belongs to another account gives nullopt, just
// as an unknown id does.
std::optional<CredentialRow> DatabaseManager::get_credential(qint64 user_id, qint64 cred_id)
{
    CredentialRows rows = _read_credentials(user_id, cred_id, {});
    if (rows.isEmpty())
        return std::nullopt;
    return std::move(rows.first());
}

// Reads one credential when only is set, otherwise the whole account. Each row is first gathered
// as views into SQLite's buffers, then compared with the row of the same id in previous, and
// copied only when that row cannot be reused.
CredentialRows DatabaseManager::_read_credentials(qint64 user_id, std::optional<qint64> only,
                                                  const CredentialRows &previous)
{
    // Nothing is decrypted here: a row keeps its stored tokens, and its
    // password and notes are opened when they are asked for.
    return run_operation(db_path_, Access::Read, [&](SQLite::Database &db) {
        sqlite3 *handle = db.getHandle();
        // Both queries select the same columns in the same order, because the column numbers used
        // below apply to either. The list form needs ORDER BY c.id for the walk through previous.
        RawStatement stmt = prepare(handle,
                                    only ? "SELECT c.id, c.service_name, c.username, c.email, c.password_blob, "
                                           "c.website, c.notes_blob, c.folder_id, c.user_id, c.is_favourite, "
                                           "c.is_deleted, c.created_at, c.updated_at, f.name "
                                           "FROM credentials c LEFT JOIN folders f ON f.id = c.folder_id "
                                           "WHERE c.user_id = ? AND c.id = ?"
                                         : "SELECT c.id, c.service_name, c.username, c.email, c.password_blob, "
                                           "c.website, c.notes_blob, c.folder_id, c.user_id, c.is_favourite, "
                                           "c.is_deleted, c.created_at, c.updated_at, f.name "
                                           "FROM credentials c LEFT JOIN folders f ON f.id = c.folder_id "
                                           "WHERE c.user_id = ? ORDER BY c.id");
        sqlite3_stmt *st = stmt.get();
        // Parameter 2 exists only in the single-row query, hence the condition on the second bind.
        sqlite3_bind_int64(st, 1, user_id);
        if (only)
            sqlite3_bind_int64(st, 2, *only);
        using Text = CredentialRow::Text;
        // Column of each plain text, in select order.
        static constexpr std::pair<int, Text> PLAIN[] = {
            {1, Text::ServiceName}, {2, Text::Username}, {3, Text::Email},
            {5, Text::Website},     {11, Text::CreatedAt}, {12, Text::UpdatedAt},
        };
        // Runs parallel to PLAIN: entry i of both tables and slot i of stored.plain belong
        // together, so a new text goes into the same place in each. The two dates stay last, since
        // the comparison of dates takes the last two slots.
        const QString *const plain_keys[] = {&K_SERVICE_NAME, &K_USERNAME, &K_EMAIL,
                                             &K_WEBSITE,      &K_CREATED_AT, &K_UPDATED_AT};
        constexpr std::size_t PLAIN_COUNT = std::size(PLAIN);
        // Column 0 is the id, 1 to 12 are credential columns and 13 is the joined folder name. It
        // must grow with the select lists.
        constexpr int COLUMN_COUNT = 14;
        CredentialRows rows;
        RowArena arena(only ? 0 : 16 * 1024);
        FolderNames folder_names;
        QHash<qint64, QString> name_of_folder;  // by folder id; names of the usual type only
        // Only moves forward, so the whole merge passes over previous once. This works only when
        // previous is sorted by id like the query.
        qsizetype before = 0;  // walks previous alongside, by id
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            CredentialRow &r = rows.emplace_back();
            std::shared_ptr<QVariantMap> odd;
            r.id = sqlite3_column_int64(st, 0);
            // Each column's storage type, asked once (the folder name's only
            // when it is read).
            std::array<int, COLUMN_COUNT> type;
            // Types are collected before any value is read: once SQLite has converted a value, its
            // answer about the column's type is no longer defined. Column 13 is left unset here
            // and filled in only on a cache miss.
            for (int c = 1; c < COLUMN_COUNT - 1; ++c)
                type[std::size_t(c)] = sqlite3_column_type(st, c);
            CredentialRow::Stored stored;
            // Backs the views of converted values, so it is declared per row and lives until the
            // row has been compared and filled.
            std::array<QByteArray, PLAIN_COUNT> other;  // stays empty for TEXT columns
            for (std::size_t i = 0; i < PLAIN_COUNT; ++i)
                stored.plain[i] = read_plain(st, PLAIN[i].first, type[PLAIN[i].first], *plain_keys[i], odd, other[i]);
            // A credential never updated has updated_at equal to created_at:
            // one copy serves both.
            stored.updated_is_created = same_text(stored.plain[PLAIN_COUNT - 2], stored.plain[PLAIN_COUNT - 1],
                                                  type[11], type[12]);
            stored.password_token = read_token(st, 4, type[4]);
            stored.notes_token = read_token(st, 6, type[6]);
            r.folder_id = int_column(st, 7, type[7], K_FOLDER_ID, odd);
            r.user_id = int_column(st, 8, type[8], K_USER_ID, odd);
            r.is_favourite = int_column(st, 9, type[9], K_IS_FAVOURITE, odd);
            // is_favourite keeps the stored number and favourite its truth value: a stored 2 gives
            // 2 and true. Other storage types go through SQLite's own conversion.
            r.favourite = type[9] == SQLITE_INTEGER ? *r.is_favourite != 0 : stored_true(st, 9, type[9]);
            r.is_deleted = stored_true(st, 10, type[10]);
            // Every credential of a folder has the same joined name: looked
            // up by the folder's id, the name is read once per folder.
            const auto by_id = type[7] == SQLITE_INTEGER ? name_of_folder.constFind(*r.folder_id)
                                                         : name_of_folder.constEnd();
            if (by_id != name_of_folder.constEnd()) {
                r.folder_name = *by_id;
            } else {
                type[13] = sqlite3_column_type(st, 13);
                r.folder_name = folder_names.get(st, 13, type[13], odd);
                // Only TEXT and NULL names are remembered by id. An odd name is read again for
                // each row, so that each row's odd map receives it. A NULL name is remembered as a
                // null string.
                if (type[7] == SQLITE_INTEGER && (type[13] == SQLITE_TEXT || type[13] == SQLITE_NULL))
                    name_of_folder.insert(*r.folder_id, r.folder_name);
            }
            // Done before the comparison below, because holds is given r and should see the row's
            // odd values along with its other fields.
            r.odd_values = std::move(odd);
            // Skips old rows whose ids are gone. With previous ids 1, 2, 5 and a current row 5, it
            // steps over those below 5 and stops at 5; for a new row 3 it also stops at 5.
            while (before < previous.size() && previous.at(before).id < r.id)
                ++before;
            // Reuse replaces everything set on r so far with the old row. Otherwise fill takes the
            // texts and tokens from stored, which has to happen before the next step invalidates
            // the views.
            if (before < previous.size() && previous.at(before).holds(stored, r))
                r = previous.at(before);
            else
                r.fill(stored, arena);
        }
        check_step(handle, rc);
        return rows;
    });
}

// Returns one map per folder of the account, in id order, with values in their stored types. The
// count leaves out recycled credentials: a folder with three, one of them recycled, shows 2, and a
// folder with none shows 0.
QVariantList DatabaseManager::get_all_folders(qint64 user_id)
{
    return run_operation(db_path_, Access::Read, [&](SQLite::Database &db) {
        sqlite3 *handle = db.getHandle();
        RawStatement stmt = prepare(handle,
                                    // One grouped pass over credentials for every folder's count
                                    // (a correlated sub-query would scan the table once per folder).
                                    "SELECT f.id, f.name, f.color, f.parent_id, f.user_id, f.icon, f.created_at, "
                                    "f.updated_at, COALESCE(n.item_count, 0) "
                                    "FROM folders f LEFT JOIN (SELECT folder_id, COUNT(*) AS item_count "
                                    "FROM credentials WHERE is_deleted = 0 AND folder_id IS NOT NULL "
                                    "GROUP BY folder_id) n ON n.folder_id = f.id "
                                    "WHERE f.user_id = ? ORDER BY f.id");
        sqlite3_stmt *st = stmt.get();
        sqlite3_bind_int64(st, 1, user_id);
        QVariantList list;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            QVariantMap m;
            m.insert(K_ID, raw_value(st, 0));
            m.insert(K_NAME, raw_value(st, 1));
            m.insert(K_COLOR, raw_value(st, 2));
            m.insert(K_PARENT_ID, raw_value(st, 3));
            m.insert(K_USER_ID, raw_value(st, 4));
            m.insert(K_ICON, raw_value(st, 5));
            m.insert(K_CREATED_AT, raw_value(st, 6));
            m.insert(K_UPDATED_AT, raw_value(st, 7));
            m.insert(K_ITEM_COUNT, raw_value(st, 8));
            list.append(QVariant(std::move(m)));
        }
        // Checked before the list is returned, so a failed read throws instead of giving a
        // shortened list.
        check_step(handle, rc);
        return list;
    });
}

// Returns the new row's id, or nullopt when the vault is locked. The row and its fields are
// written in one operation, so a failure in the fields does not leave a credential without them.
std::optional<qint64> DatabaseManager::add_credential(const QVariantMap &data, qint64 user_id)
{
    return run_operation(db_path_, Access::Write, [&](SQLite::Database &db) -> std::optional<qint64> {
        QVariant folder_id; // none
        const QVariant folder = data.value(K_FOLDER);
        const QString folder_text = folder.toString();
        // The presence of the key decides, not its value: a null, malformed or foreign folder id
        // leaves the credential without a folder and does not fall back to the name.
        if (data.contains(QStringLiteral("folder_id"))) {
            // A folder id wins over the name: names need not be unique. Only
            // a folder of this account is taken; anything else means none.
            if (const std::optional<qint64> wanted = db::to_row_id(data.value(QStringLiteral("folder_id")))) {
                SQLite::Statement find(db, "SELECT id FROM folders WHERE user_id = ? AND id = ?");
                find.bind(1, static_cast<std::int64_t>(user_id));
                find.bind(2, static_cast<std::int64_t>(*wanted));
                if (find.executeStep())
                    folder_id = static_cast<qlonglong>(find.getColumn(0).getInt64());
            }
        } else if (!folder.isNull() && !folder_text.isEmpty() && folder_text != QLatin1String(NO_FOLDER)) {
            // Among folders with the same name the lowest id is taken: with ids 4 and 9 it is 4. A
            // name that matches nothing leaves the credential without a folder.
            SQLite::Statement find(db, "SELECT id FROM folders WHERE user_id = ? AND name = ? ORDER BY id LIMIT 1");
            find.bind(1, static_cast<std::int64_t>(user_id));
            db::bind_text(find, 2, folder_text);
            if (find.executeStep())
                folder_id = static_cast<qlonglong>(find.getColumn(0).getInt64());
        }

        const EncryptionService *service = get_encryption_service();
        if (!service)
            return std::nullopt; // locked: nothing is stored
        // Placed before both encrypt calls and the INSERT, so if it throws, no token has been made
        // and no row written.
        db::ensure_vault_key_current(db, user_id, service->salt());

        // A missing password or note reads as an empty string and is encrypted like any other, so
        // both columns receive what encrypt returns.
        const QByteArray password_blob = service->encrypt(data.value(K_PASSWORD).toString());
        const QByteArray notes_blob = service->encrypt(data.value(K_NOTES).toString());
        const QVariant favourite = data.value(K_FAVOURITE);

        // SQLite gives 'now' one value for the whole statement, so created_at and updated_at start
        // out equal. The reader relies on that equality to share one string between them.
        SQLite::Statement ins(db, "INSERT INTO credentials (service_name, username, email, website, folder_id, "
                                  "user_id, is_favourite, password_blob, notes_blob, created_at, updated_at, "
                                  "password_changed_at, uuid) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now', 'localtime'), "
                                  "datetime('now', 'localtime'), datetime('now', 'localtime'), "
                                  "lower(hex(randomblob(16))))");
        db::bind_variant(ins, 1, data.value(K_SERVICE_NAME));
        db::bind_variant(ins, 2, data.value(K_USERNAME));
        db::bind_variant(ins, 3, data.value(K_EMAIL));
        db::bind_variant(ins, 4, data.value(K_WEBSITE));
        db::bind_variant(ins, 5, folder_id);
        ins.bind(6, static_cast<std::int64_t>(user_id));
        // A missing or null favourite is stored as 0, so the column gets a plain 0 or 1.
        ins.bind(7, favourite.isValid() && favourite.toBool() ? 1 : 0);
        db::bind_blob(ins, 8, password_blob);
        db::bind_blob(ins, 9, notes_blob);
        ins.exec();
        // Taken right after the INSERT, because rows inserted later on this connection, such as
        // the fields, would change the last row id.
        const qint64 id = db.getLastInsertRowid();
        if (data.contains(K_FIELDS))
            db::replace_fields(db, user_id, id, data.value(K_FIELDS).toList(), *service);
        return id;
    });
}

namespace {

// The account a statement about one row binds: the given one, or (for the
// forms that name only the row) the row's own owner, read in the same
// transaction. Null when the row has no owner; nullopt when the row does
// not exist.
std::optional<QVariant> bound_account(SQLite::Database &db, const char *table, qint64 row_id,
                                      std::optional<qint64> account)
{
    // A given account is returned without looking at the row. It is the caller's statement, with
    // its user_id condition, that keeps a row of another account from matching.
    if (account)
        return QVariant(static_cast<qlonglong>(*account));
    // A table name cannot be a bound parameter, so it is joined into the text. The callers pass
    // fixed literals, and it must stay that way.
    const std::string sql = std::string("SELECT user_id FROM ") + table + " WHERE id = ?";
    SQLite::Statement owner(db, sql);
    owner.bind(1, static_cast<std::int64_t>(row_id));
    if (!owner.executeStep())
        return std::nullopt;
    return db::column_variant(owner.getColumn(0));
}

// Refuses a folder id that names another account's folder: a credential or
// a folder never points across accounts. An id that names no folder is
// left to the statement (its foreign key, where the table has one).
void ensure_folder_of(SQLite::Database &db, const QVariant &folder_id, const QVariant &account)
{
    // A null value, which takes a row out of its folder, names no row and so passes without a
    // query.
    const std::optional<qint64> id = db::to_row_id(folder_id);
    if (!id)
        return;
    // IS gives 1 or 0 even when a side is NULL, where = would give NULL. Folder owner 7 against
    // account 5 gives 0 and is refused; no owner against no owner gives 1.
    SQLite::Statement find(db, "SELECT user_id IS ? FROM folders WHERE id = ?");
    db::bind_variant(find, 1, account);
    find.bind(2, static_cast<std::int64_t>(*id));
    if (find.executeStep() && find.getColumn(0).getInt() == 0)
        throw StorageError("The folder belongs to another account; nothing was changed.");
}

// Runs sql (its first parameter the row id, its second the account) on one
// row of the account.
void exec_on_row(const QString &path, const char *table, const char *sql, qint64 row_id,
                 std::optional<qint64> account)
{
    run_operation(path, Access::Write, [&](SQLite::Database &db) {
        const std::optional<QVariant> owner = bound_account(db, table, row_id, account);
        // A row that does not exist is passed over silently; the callers get no sign of it.
        if (!owner)
            return;
        SQLite::Statement st(db, sql);
        st.bind(1, static_cast<std::int64_t>(row_id));
        // The owner may be NULL, so sql has to compare with "user_id IS ?": with = a row without
        // an owner would match nothing.
        db::bind_variant(st, 2, *owner);
        st.exec();
    });
}

} // namespace

// Names only the row: the account is taken from the row itself, so no ownership is checked here.
bool DatabaseManager::update_credential(const QVariant &cred_id, const QVariantMap &data)
{
    return _update_credential(std::nullopt, cred_id, data);
}

// Limited to one account: a credential of another account is left as it is and gives false, unless
// data holds nothing to assign, which gives true.
bool DatabaseManager::update_credential(qint64 user_id, const QVariant &cred_id, const QVariantMap &data)
{
    return _update_credential(user_id, cred_id, data);
}

// Returns true when the row was written or there was nothing to assign, and false when the id
// names no row, the row is not the account's, or fields were given while the vault is locked.
bool DatabaseManager::_update_credential(std::optional<qint64> account, const QVariant &cred_id,
                                         const QVariantMap &data)
{
    // Fixed list and order of the columns that may be assigned.
    static const std::pair<const QString *, const char *> accepted[] = {
        {&K_SERVICE_NAME, "service_name"}, {&K_USERNAME, "username"},
        {&K_EMAIL, "email"},               {&K_WEBSITE, "website"},
        {&K_FOLDER_ID, "folder_id"},       {&K_IS_FAVOURITE, "is_favourite"},
        {&K_PASSWORD_BLOB, "password_blob"}, {&K_NOTES_BLOB, "notes_blob"},
    };
    std::string sql = "UPDATE credentials SET ";
    QVariantList values;
    // Only column names from the list reach the SQL text; the keys of data do not. Each piece ends
    // in a comma because an updated_at assignment is added last: a username and an email give
    // "username = ?, email = ?, updated_at = ...".
    for (const auto &[key, column] : accepted) {
        const auto it = data.constFind(*key);
        // An absent key leaves its column alone, while a key with a null value is assigned.
        if (it == data.constEnd())
            continue;
        sql += column;
        sql += " = ?, ";
        values.append(*it);
    }
    const bool has_fields = data.contains(K_FIELDS);
    if (values.isEmpty() && !has_fields)
        return true; // nothing to assign: the row, updated_at included, stays as it is
    const std::optional<qint64> id = db::to_row_id(cred_id);
    if (!id)
        return false; // names no row

    // True only for a token with content. Clearing a password or note brings no encrypted data, so
    // it does not call for the vault key check.
    auto carries_token = [&](const QString &key) {
        const auto it = data.constFind(key);
        return it != data.constEnd() && !it->toByteArray().isEmpty();
    };
    const EncryptionService *service = get_encryption_service();
    if (has_fields && !service)
        return false; // locked: field values cannot be sealed, nothing is stored
    const bool encrypting =
        service && (carries_token(K_PASSWORD_BLOB) || carries_token(K_NOTES_BLOB) || has_fields);

    return run_operation(db_path_, Access::Write, [&](SQLite::Database &db) {
        const std::optional<QVariant> owner = bound_account(db, "credentials", *id, account);
        if (!owner)
            return false;
        // Checked before anything is assigned, so a refused folder leaves the other columns
        // unchanged too.
        if (data.contains(K_FOLDER_ID))
            ensure_folder_of(db, data.value(K_FOLDER_ID), *owner);
        if (encrypting && !owner->isNull())
            db::ensure_vault_key_current(db, owner->toLongLong(), service->salt());
        std::string full = sql;
        if (data.contains(K_PASSWORD_BLOB)) {
            // The old token has to be read before the UPDATE overwrites it, both to tell whether
            // the password changed and to keep it in the history.
            SQLite::Statement old(db, "SELECT password_blob FROM credentials WHERE id = ? AND user_id IS ?");
            old.bind(1, static_cast<std::int64_t>(*id));
            db::bind_variant(old, 2, *owner);
            if (!old.executeStep())
                return false;
            const QByteArray before = db::column_bytes(old.getColumn(0)).value_or(QByteArray());
            // service may be null here: a locked vault still accepts tokens that were encrypted
            // earlier, as long as no fields come with them.
            const db::PasswordChange change =
                db::compare_passwords(before, data.value(K_PASSWORD_BLOB).toByteArray(), service);
            if (change.changed) {
                // Only a new password dates the password; other edits leave it.
                full += "password_changed_at = datetime('now', 'localtime'), ";
                // The history belongs to an account, so the old password of a credential without
                // an owner is not kept.
                if (!owner->isNull() && change.keep_old)
                    db::keep_replaced_password(db, owner->toLongLong(), *id, before);
            }
        }
        full += "updated_at = datetime('now', 'localtime') WHERE id = ? AND user_id IS ?";
        SQLite::Statement st(db, full);
        // Parameters follow the text: the values in list order, then the row id, then the owner.
        // With two values they take 1 and 2, the id 3 and the owner 4.
        int index = 1;
        for (const QVariant &v : values)
            db::bind_variant(st, index++, v);
        st.bind(index++, static_cast<std::int64_t>(*id));
        db::bind_variant(st, index, *owner);
        // exec returns the number of changed rows, so false means that no row had both this id and
        // this owner.
        const bool written = st.exec() > 0;
        if (written && has_fields) {
            // Thrown after the UPDATE has run: the exception undoes the whole operation, so the
            // assigned columns return to their old values as well.
            if (owner->isNull())
                throw StorageError("A credential without an account cannot hold fields; nothing was changed.");
            // Replaces the fields only once the row is known to be the account's. service is not
            // null here, because fields without it were turned away before the operation began.
            db::replace_fields(db, owner->toLongLong(), *id, data.value(K_FIELDS).toList(), *service);
        }
        return written;
    });
}

namespace {

// These three take the row id first and the account second, the order exec_on_row binds. Recycling
// sets a flag only, so restoring finds the content and updated_at as they were.
const char *const SQL_RECYCLE = "UPDATE credentials SET is_deleted = 1 WHERE id = ? AND user_id IS ?";
const char *const SQL_RESTORE = "UPDATE credentials SET is_deleted = 0 WHERE id = ? AND user_id IS ?";
// Does not look at is_deleted, so it also removes a credential that was not recycled first.
const char *const SQL_PURGE_ONE = "DELETE FROM credentials WHERE id = ? AND user_id IS ?";

} // namespace

// An id that cannot be read as a row id is ignored, as in the restore and permanent delete methods
// below.
void DatabaseManager::delete_credential(const QVariant &cred_id)
{
    if (const auto id = db::to_row_id(cred_id))
        exec_on_row(db_path_, "credentials", SQL_RECYCLE, *id, std::nullopt);
}

// With the account given, a credential of another account matches nothing and stays out of the
// recycle bin.
void DatabaseManager::delete_credential(qint64 user_id, const QVariant &cred_id)
{
    if (const auto id = db::to_row_id(cred_id))
        exec_on_row(db_path_, "credentials", SQL_RECYCLE, *id, user_id);
}

void DatabaseManager::restore_credential(const QVariant &cred_id)
{
    if (const auto id = db::to_row_id(cred_id))
        exec_on_row(db_path_, "credentials", SQL_RESTORE, *id, std::nullopt);
}

void DatabaseManager::restore_credential(qint64 user_id, const QVariant &cred_id)
{
    if (const auto id = db::to_row_id(cred_id))
        exec_on_row(db_path_, "credentials", SQL_RESTORE, *id, user_id);
}

void DatabaseManager::permanently_delete_credential(const QVariant &cred_id)
{
    if (const auto id = db::to_row_id(cred_id))
        exec_on_row(db_path_, "credentials", SQL_PURGE_ONE, *id, std::nullopt);
}

void DatabaseManager::permanently_delete_credential(qint64 user_id, const QVariant &cred_id)
{
    if (const auto id = db::to_row_id(cred_id))
        exec_on_row(db_path_, "credentials", SQL_PURGE_ONE, *id, user_id);
}

// Empties the recycle bin of one account: rows still in use, and those of other accounts, are not
// matched. Plain = is enough because user_id is a number here.
void DatabaseManager::purge_deleted_credentials(qint64 user_id)
{
    run_operation(db_path_, Access::Write, [&](SQLite::Database &db) {
        SQLite::Statement st(db, "DELETE FROM credentials WHERE user_id = ? AND is_deleted = 1");
        st.bind(1, static_cast<std::int64_t>(user_id));
        st.exec();
    });
}

// Returns the new folder's id, or nullopt when a table constraint refuses the row. Other database
// errors reach the caller as exceptions.
std::optional<qint64> DatabaseManager::add_folder(const QVariant &name, const QVariant &user_id, const QString &color,
                                                  const QVariant &parent_id, const QString &icon)
{
    try {
        return run_operation(db_path_, Access::Write, [&](SQLite::Database &db) -> std::optional<qint64> {
            SQLite::Statement ins(db, "INSERT INTO folders (name, color, parent_id, user_id, icon, created_at, "
                                      "updated_at, uuid) VALUES (?, ?, ?, ?, ?, datetime('now', 'localtime'), "
                                      "datetime('now', 'localtime'), lower(hex(randomblob(16))))");
            db::bind_variant(ins, 1, name);
            db::bind_text(ins, 2, color);
            db::bind_variant(ins, 3, parent_id);
            db::bind_variant(ins, 4, user_id);
            db::bind_text(ins, 5, icon);
            ins.exec();
            return db.getLastInsertRowid();
        });
    } catch (const SQLite::Exception &e) {
        // The low byte of an extended SQLite code is its primary code. A foreign key failure is
        // 787, and 787 & 0xff is 19, SQLITE_CONSTRAINT, so all kinds of constraint failure are
        // caught by one test.
        if ((e.getErrorCode() & 0xff) == SQLITE_CONSTRAINT)
            return std::nullopt; // rolled back: nothing stored
        throw;
    }
}

void DatabaseManager::update_folder(qint64 folder_id, const QVariantMap &data)
{
    _update_folder(std::nullopt, folder_id, data);
}

void DatabaseManager::update_folder(qint64 user_id, qint64 folder_id, const QVariantMap &data)
{
    _update_folder(user_id, folder_id, data);
}

// Builds the UPDATE from the accepted keys found in data. Unknown keys are skipped, and when none
// is accepted nothing runs, so updated_at stays as it was.
void DatabaseManager::_update_folder(std::optional<qint64> account, qint64 folder_id, const QVariantMap &data)
{
    if (data.isEmpty())
        return;
    static const std::pair<const QString *, const char *> accepted[] = {
        {&K_NAME, "name"}, {&K_COLOR, "color"}, {&K_PARENT_ID, "parent_id"},
        {&K_ICON, "icon"}, {&K_UPDATED_AT, "updated_at"},
    };
    std::string sql = "UPDATE folders SET ";
    QVariantList values;
    // Assignments follow the order of the keys in data.
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        for (const auto &[key, column] : accepted) {
            if (it.key() == *key) {
                sql += column;
                sql += " = ?, ";
                // Values are collected in the same order as their placeholders, which the
                // numbering of the binds below depends on.
                values.append(it.value());
                break;
            }
        }
    }
    if (values.isEmpty())
        return;
    // Last, so it wins over an updated_at given in data.
    sql += "updated_at = datetime('now', 'localtime') WHERE id = ? AND user_id IS ?";
    run_operation(db_path_, Access::Write, [&](SQLite::Database &db) {
        const std::optional<QVariant> owner = bound_account(db, "folders", folder_id, account);
        if (!owner)
            return;
        // Without this check a folder could be hung under another account's folder. A null parent
        // passes and moves the folder to the top level.
        if (data.contains(K_PARENT_ID))
            ensure_folder_of(db, data.value(K_PARENT_ID), *owner);
        SQLite::Statement st(db, sql);
        int index = 1;
        for (const QVariant &v : values)
            db::bind_variant(st, index++, v);
        st.bind(index++, static_cast<std::int64_t>(folder_id));
        db::bind_variant(st, index, *owner);
        st.exec();
    });
}

void DatabaseManager::delete_folder(qint64 folder_id)
{
    _delete_folder(std::nullopt, folder_id);
}

void DatabaseManager::delete_folder(qint64 user_id, qint64 folder_id)
{
    _delete_folder(user_id, folder_id);
}

// Deletes a folder and, where the table cascades, everything below it. The credentials inside are
// kept and only lose their folder; all of it happens in one write operation.
void DatabaseManager::_delete_folder(std::optional<qint64> account, qint64 folder_id)
{
    run_operation(db_path_, Access::Write, [&](SQLite::Database &db) {
        const std::optional<QVariant> owner = bound_account(db, "folders", folder_id, account);
        if (!owner)
            return;
        // bound_account does not verify an account it is given, so ownership is checked here,
        // before any credential or sub-folder is touched.
        SQLite::Statement mine(db, "SELECT 1 FROM folders WHERE id = ? AND user_id IS ?");
        mine.bind(1, static_cast<std::int64_t>(folder_id));
        db::bind_variant(mine, 2, *owner);
        if (!mine.executeStep())
            return; // another account's folder: nothing changes
        // Sub-folders go with it (the table's ON DELETE CASCADE says so),
        // found breadth-first without recursion and deleted children before
        // parents: no delete then cascades, so a chain of any depth goes (a
        // cascade stops at SQLite's recursion limit). Their credentials lose
        // their folder.
        // A folders table of an older layout has no such key: there the
        // sub-folders stay, as they always did.
        bool cascades = false;
        SQLite::Statement keys(db, "SELECT \"from\", on_delete FROM pragma_foreign_key_list('folders')");
        // The table may have several foreign keys, so the loop looks through them for one on
        // parent_id that cascades.
        while (keys.executeStep())
            cascades = cascades || (keys.getColumn(0).getString() == "parent_id" && keys.getColumn(1).getString() == "CASCADE");
        QHash<qint64, QList<qint64>> children;
        SQLite::Statement all(db, "SELECT id, parent_id FROM folders WHERE user_id IS ? AND parent_id IS NOT NULL");
        db::bind_variant(all, 1, *owner);
        // When the table does not cascade the query is not stepped at all: children stays empty,
        // and only the named folder is deleted.
        while (cascades && all.executeStep())
            children[all.getColumn(1).getInt64()].append(all.getColumn(0).getInt64());
        // Both the queue of the search and the list of what to delete. Parents enter before their
        // children.
        QList<qint64> doomed{folder_id};
        QSet<qint64> seen{folder_id};
        // The size is read again on each turn because the loop appends to the list it walks.
        for (qsizetype k = 0; k < doomed.size(); ++k) {
            for (const qint64 c : children.value(doomed[k])) {
                // Stops a loop of parents, such as 1 under 2 and 2 under 1, from feeding the queue
                // forever.
                if (!seen.contains(c)) {
                    seen.insert(c);
                    doomed.append(c);
                }
            }
        }
        SQLite::Statement unfile(db, "UPDATE credentials SET folder_id = NULL WHERE folder_id = ? AND user_id IS ?");
        SQLite::Statement del(db, "DELETE FROM folders WHERE id = ? AND user_id IS ?");
        // Walked backwards so children go first: if 1 holds 2 and 3, and 2 holds 4, the list is 1,
        // 2, 3, 4 and the deletes run 4, 3, 2, 1.
        for (auto it = doomed.crbegin(); it != doomed.crend(); ++it) {
            unfile.bind(1, static_cast<std::int64_t>(*it));
            db::bind_variant(unfile, 2, *owner);
            unfile.exec();
            // SQLite refuses new values on a statement that has run and not been reset, so both
            // statements are reset before the next folder.
            unfile.reset();
            del.bind(1, static_cast<std::int64_t>(*it));
            db::bind_variant(del, 2, *owner);
            del.exec();
            del.reset();
        }
    });
}

} // namespace kestrune
