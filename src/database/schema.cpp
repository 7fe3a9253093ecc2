#include "database/schema.h"

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::db::schema {

// run_schema_check puts a 1 in here when the table is empty. No upgrade step reads the number;
// they go by the tables themselves.
const char *const CREATE_SCHEMA_INFO =
    "CREATE TABLE IF NOT EXISTS schema_info ("
    "version INTEGER PRIMARY KEY)";

// The UNIQUE on email is what makes the INSERT OR IGNORE in migrate_master_vault skip an account
// that is already there. SQLite lets several rows have a NULL email.
const char *const CREATE_USERS =
    "CREATE TABLE IF NOT EXISTS users ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "full_name TEXT, "
    "email TEXT UNIQUE, "
    "master_password_hash TEXT, "
    "vault_salt BLOB, "
    "is_active BOOLEAN DEFAULT 0, "
    "created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')))";

// Deleting a folder deletes its subfolders with it, while its credentials stay and lose their
// folder_id. SQLite acts on these clauses only on a connection with foreign_keys switched on.
const char *const CREATE_FOLDERS =
    "CREATE TABLE IF NOT EXISTS folders ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "color TEXT DEFAULT '#4B5563', "
    "parent_id INTEGER, "
    "user_id INTEGER, "
    "icon TEXT DEFAULT 'folder.svg', "
    "created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "updated_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "uuid TEXT, "
    "FOREIGN KEY (parent_id) REFERENCES folders(id) ON DELETE CASCADE, "
    "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)";

// SQLite accepts NULL in this key and treats NULLs as distinct, so rows without an account may
// repeat a key. assign_orphan_rows has to sort those out before it can give them an owner.
const char *const CREATE_SETTINGS =
    "CREATE TABLE IF NOT EXISTS settings ("
    "user_id INTEGER, "
    "key TEXT, "
    "value TEXT, "
    "PRIMARY KEY (user_id, key), "
    "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)";

const char *const CREATE_CREDENTIALS =
    "CREATE TABLE IF NOT EXISTS credentials ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "service_name TEXT NOT NULL, "
    "username TEXT, "
    "email TEXT, "
    "password_blob BLOB, "
    "website TEXT, "
    "notes_blob BLOB, "
    "folder_id INTEGER, "
    "user_id INTEGER, "
    "is_favourite BOOLEAN DEFAULT 0, "
    "is_deleted BOOLEAN DEFAULT 0, "
    "created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "updated_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "password_changed_at TIMESTAMP, "
    "uuid TEXT, "
    "FOREIGN KEY (folder_id) REFERENCES folders(id) ON DELETE SET NULL, "
    "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)";

const char *const CREATE_CREDENTIAL_HISTORY =
    "CREATE TABLE IF NOT EXISTS credential_history ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "credential_id INTEGER NOT NULL, "
    "user_id INTEGER NOT NULL, "
    "password_blob BLOB, "
    "replaced_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "FOREIGN KEY (credential_id) REFERENCES credentials(id) ON DELETE CASCADE, "
    "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)";

const char *const CREATE_CREDENTIAL_FIELDS =
    "CREATE TABLE IF NOT EXISTS credential_fields ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "credential_id INTEGER NOT NULL, "
    "user_id INTEGER NOT NULL, "
    "position INTEGER NOT NULL, "
    "name TEXT NOT NULL, "
    "value_blob BLOB, "
    "hidden BOOLEAN DEFAULT 0, "
    "FOREIGN KEY (credential_id) REFERENCES credentials(id) ON DELETE CASCADE, "
    "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)";

// A fragment to paste into a statement, not a statement itself. SQLite evaluates it for each row,
// so one UPDATE gives every row a different value.
const char *const NEW_UUID_SQL = "lower(hex(randomblob(16)))";

namespace {

struct ColumnInfo {
    std::string name;
    int pk = 0; // 0 outside the primary key, else 1-based position in it
};

// Table names below come only from the fixed literals of this file.
std::vector<ColumnInfo> table_columns(SQLite::Database &db, const char *table)
{
    std::vector<ColumnInfo> cols;
    SQLite::Statement st(db, std::string("PRAGMA table_info(") + table + ")");
    while (st.executeStep())
        cols.push_back({st.getColumn(1).getString(), st.getColumn(5).getInt()});
    return cols;
}

// The result points into cols, so it is valid only while that vector lives and is not changed.
const ColumnInfo *find_column(const std::vector<ColumnInfo> &cols, const char *name)
{
    for (const auto &c : cols)
        if (c.name == name)
            return &c;
    return nullptr;
}

// The declaration follows the column name in ALTER TABLE ADD COLUMN. SQLite refuses an expression
// such as (datetime('now')) as the default there once the table has rows, so added date columns go
// without one.
struct AddedColumn {
    const char *name;
    const char *declaration;
};

// Only the name is compared: a column that exists keeps its declaration, whatever it says. The
// columns are read once, so a name must not appear twice in wanted.
void add_missing_columns(SQLite::Database &db, const char *table, std::initializer_list<AddedColumn> wanted)
{
    const auto cols = table_columns(db, table);
    for (const auto &w : wanted) {
        if (!find_column(cols, w.name))
            db.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + w.name + " " + w.declaration);
    }
}

bool table_exists(SQLite::Database &db, const char *name)
{
    SQLite::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, name);
    return st.executeStep();
}

} // namespace

void migrate_master_vault(SQLite::Database &db)
{
    // The table is dropped at the end, so this test also ends every later run.
    if (!table_exists(db, "master_vault"))
        return;
    // The values travel unchanged (types included); an e-mail that already
    // has an account adds nothing.
    db.exec("INSERT OR IGNORE INTO users (full_name, email, master_password_hash, vault_salt) "
            "SELECT full_name, email, master_password_hash, vault_salt FROM master_vault "
            "WHERE is_registered = 1 LIMIT 1");
    db.exec("DROP TABLE master_vault");
}

// Existing rows get NULL in user_id here; assign_orphan_rows gives them an account later in the
// same check.
void add_missing_folder_columns(SQLite::Database &db)
{
    add_missing_columns(db, "folders",
                        {{"user_id", "INTEGER REFERENCES users(id) ON DELETE CASCADE"},
                         {"parent_id", "INTEGER"},
                         {"icon", "TEXT DEFAULT 'folder.svg'"},
                         {"updated_at", "TIMESTAMP"}});
}

void add_missing_credential_columns(SQLite::Database &db)
{
    // This must be read before the columns are added. Afterwards the column always exists, and old
    // rows would never receive their date.
    const bool had_password_date = find_column(table_columns(db, "credentials"), "password_changed_at") != nullptr;
    add_missing_columns(db, "credentials",
                        {{"is_deleted", "BOOLEAN DEFAULT 0"},
                         {"user_id", "INTEGER REFERENCES users(id) ON DELETE CASCADE"},
                         {"password_changed_at", "TIMESTAMP"},
                         {"uuid", "TEXT"}});
    // The best a file that never kept the date knows: the row's last write.
    if (!had_password_date)
        db.exec("UPDATE credentials SET password_changed_at = updated_at");
}

void add_record_identities(SQLite::Database &db)
{
    // The credentials table already got its uuid column in add_missing_credential_columns. Both
    // tables need the column before the statements below can name it.
    add_missing_columns(db, "folders", {{"uuid", "TEXT"}});
    for (const char *table : {"credentials", "folders"}) {
        // The WHERE keeps existing identities, and it lets a second run change no row, which
        // needs_upgrade relies on when it counts changes.
        db.exec(std::string("UPDATE ") + table + " SET uuid = " + NEW_UUID_SQL + " WHERE uuid IS NULL");
        // For credentials this makes idx_credentials_uuid. The account is part of the key, so two
        // accounts may hold the same uuid, but one account may not hold it twice.
        db.exec(std::string("CREATE UNIQUE INDEX IF NOT EXISTS idx_") + table + "_uuid ON " + table
                + " (user_id, uuid)");
        // A row inserted without an identity (by a statement that predates
        // it) gets one at once, so no record is ever without.
        db.exec(std::string("CREATE TRIGGER IF NOT EXISTS ") + table + "_identity AFTER INSERT ON " + table
                + " WHEN NEW.uuid IS NULL BEGIN UPDATE " + table + " SET uuid = " + NEW_UUID_SQL
                + " WHERE id = NEW.id; END");
    }
    // Likewise a credential inserted without the date of its password has
    // it from the row's own last write.
    db.exec("CREATE TRIGGER IF NOT EXISTS credentials_password_date AFTER INSERT ON credentials "
            "WHEN NEW.password_changed_at IS NULL BEGIN UPDATE credentials SET password_changed_at = "
            "COALESCE(NEW.updated_at, datetime('now', 'localtime')) WHERE id = NEW.id; END");
}

void create_credential_extras(SQLite::Database &db)
{
    db.exec(CREATE_CREDENTIAL_HISTORY);
    // Lets the history of one credential be found by its id and read in the order the rows were
    // added.
    db.exec("CREATE INDEX IF NOT EXISTS idx_credential_history_credential "
            "ON credential_history (credential_id, id)");
    db.exec(CREATE_CREDENTIAL_FIELDS);
    db.exec("CREATE INDEX IF NOT EXISTS idx_credential_fields_credential "
            "ON credential_fields (credential_id, position)");
}

// SQLite cannot alter a primary key in place, so the table is renamed, created anew and filled
// from the old one. The table must exist, which run_schema_check ensures by creating it first.
void rebuild_settings_if_old(SQLite::Database &db)
{
    const auto cols = table_columns(db, "settings");
    const ColumnInfo *user_col = find_column(cols, "user_id");
    const ColumnInfo *key_col = find_column(cols, "key");
    // In the current layout user_id has position 1 and key position 2, so nothing is done. A table
    // declared with key as its only primary key reports 1 for key and is rebuilt, even if it has a
    // user_id column.
    const bool keyed_by_key_alone = key_col && key_col->pk == 1;
    if (user_col && !keyed_by_key_alone)
        return;

    // The rename has to come first: CREATE_SETTINGS says IF NOT EXISTS and would do nothing while
    // the old table still had the name.
    db.exec("ALTER TABLE settings RENAME TO settings_old");
    db.exec(CREATE_SETTINGS);
    if (user_col) {
        // A row naming an account that no longer exists belongs to nobody:
        // it is left behind rather than handed to another account (it could
        // carry that other account's PIN data).
        db.exec("INSERT INTO settings (user_id, key, value) "
                "SELECT user_id, key, value FROM settings_old "
                "WHERE user_id IS NULL OR user_id IN (SELECT id FROM users)");
    } else {
        // These rows arrive with a NULL user_id, so assign_orphan_rows must run after this step.
        db.exec("INSERT INTO settings (key, value) SELECT key, value FROM settings_old");
    }
    db.exec("DROP TABLE settings_old");
}

void assign_orphan_rows(SQLite::Database &db)
{
    // ORDER BY email uses the column's binary collation: NULL first, then
    // byte order.
    std::optional<std::int64_t> owner;
    {
        SQLite::Statement st(db, "SELECT id FROM users ORDER BY email LIMIT 1");
        if (st.executeStep())
            owner = st.getColumn(0).getInt64();
    }
    // Without an account the rows stay unowned until a later check finds one.
    if (!owner)
        return;

    SQLite::Statement creds(db, "UPDATE credentials SET user_id = ? WHERE user_id IS NULL");
    creds.bind(1, *owner);
    creds.exec();
    SQLite::Statement folders(db, "UPDATE folders SET user_id = ? WHERE user_id IS NULL");
    folders.bind(1, *owner);
    folders.exec();

    // Account-less settings rows that cannot simply be moved would break the
    // (user_id, key) key and stop the start. They are resolved so that the
    // account's own rows never change:
    //  - a key the account already has: the account's row wins, the
    //    account-less one is deleted;
    //  - the same key several times without account: the last written one
    //    (highest rowid) is kept.
    SQLite::Statement taken(db, "DELETE FROM settings WHERE user_id IS NULL "
                                "AND key IN (SELECT key FROM settings WHERE user_id = ?)");
    taken.bind(1, *owner);
    taken.exec();
    // With 'theme' stored without account at rowids 3 and 7, MAX gives 7 and row 3 is deleted.
    // Rows that have an account are outside both conditions.
    db.exec("DELETE FROM settings WHERE user_id IS NULL AND rowid NOT IN "
            "(SELECT MAX(rowid) FROM settings WHERE user_id IS NULL GROUP BY key)");
    // Only after the two deletions can this no longer collide with the (user_id, key) key.
    SQLite::Statement settings(db, "UPDATE settings SET user_id = ? WHERE user_id IS NULL");
    settings.bind(1, *owner);
    settings.exec();
}

void run_schema_check(SQLite::Database &db)
{
    db.exec(CREATE_SCHEMA_INFO);
    {
        // The block ends the statement before the steps below run, since SQLite refuses to drop a
        // table while a read is still open on the connection.
        SQLite::Statement has_row(db, "SELECT 1 FROM schema_info LIMIT 1");
        if (!has_row.executeStep())
            db.exec("INSERT INTO schema_info (version) VALUES (1)");
    }
    db.exec(CREATE_USERS);
    // Needs the users table, and must precede assign_orphan_rows so that the account carried over
    // can become the owner of unowned rows.
    migrate_master_vault(db);
    db.exec(CREATE_FOLDERS);
    add_missing_folder_columns(db);
    db.exec(CREATE_SETTINGS);
    db.exec(CREATE_CREDENTIALS);
    add_missing_credential_columns(db);
    // Comes after the account is carried over, because the rebuild keeps owned rows only if their
    // account is in users.
    rebuild_settings_if_old(db);
    assign_orphan_rows(db);
    add_record_identities(db);
    create_credential_extras(db);
}

namespace {

// Every table's and index's definition, in name order.
std::string layout_text(SQLite::Database &db)
{
    std::string text;
    // There is no filter on type, so triggers count too. The fixed order makes two texts
    // comparable whatever order things were created in.
    SQLite::Statement st(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
    while (st.executeStep()) {
        for (int i = 0; i < 3; ++i) {
            text += st.getColumn(i).getString();
            text += '\n';
        }
    }
    return text;
}

} // namespace

bool needs_upgrade(SQLite::Database &db)
{
    {
        SQLite::Statement any_table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' LIMIT 1");
        if (!any_table.executeStep())
            return false;
    }
    const std::string before = layout_text(db);
    // This counter covers inserted, updated and deleted rows, but a new table or index does not
    // show in it. That is why the layout text is compared as well.
    const int changes_before = db.getTotalChanges();
    // The trial run writes for real, and its UPDATEs take the write lock even when no row matches,
    // so the connection must be writable.
    db.exec("SAVEPOINT upgrade_probe");
    bool changed = false;
    try {
        run_schema_check(db);
        // Both comparisons must be made before the rollback, which puts the old layout back.
        changed = db.getTotalChanges() != changes_before || layout_text(db) != before;
    } catch (...) {
        // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE then removes it. The
        // exception goes on to the caller, so a failed trial is not mistaken for an answer.
        db.exec("ROLLBACK TO upgrade_probe");
        db.exec("RELEASE upgrade_probe");
        throw;
    }
    db.exec("ROLLBACK TO upgrade_probe");
    db.exec("RELEASE upgrade_probe");
    return changed;
}

} // namespace kestrune::db::schema
