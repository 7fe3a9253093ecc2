#pragma once
// The vault file's layout and the check that creates or upgrades it. Each
// step works on an open connection inside the caller's transaction.
#include <SQLiteCpp/Database.h>

namespace kestrune::db::schema {

// The current layout's tables, in creation order.
extern const char *const CREATE_SCHEMA_INFO;
extern const char *const CREATE_USERS;
extern const char *const CREATE_FOLDERS;
extern const char *const CREATE_SETTINGS;
extern const char *const CREATE_CREDENTIALS;
extern const char *const CREATE_CREDENTIAL_HISTORY;
extern const char *const CREATE_CREDENTIAL_FIELDS;
// The SQL expression of a new record identity: 16 random bytes as lower-case
// hex (inserts spell the same expression; a trigger fills any they omit).
extern const char *const NEW_UUID_SQL;

// The whole check: creates what is missing, carries the single-account
// legacy table over, adds missing columns, rebuilds an old settings table
// and gives account-less rows to an account. On a current file it changes
// nothing.
void run_schema_check(SQLite::Database &db);

// True when the file holds a layout that run_schema_check would change (an
// older one): the check is tried inside a savepoint and rolled back. A file
// without any table is new, not older, and answers false.
bool needs_upgrade(SQLite::Database &db);

void migrate_master_vault(SQLite::Database &db);
void add_missing_folder_columns(SQLite::Database &db);
void add_missing_credential_columns(SQLite::Database &db);
void rebuild_settings_if_old(SQLite::Database &db);
void assign_orphan_rows(SQLite::Database &db);
// Gives every credential and folder without one its identity, unique per
// account.
void add_record_identities(SQLite::Database &db);
// The earlier passwords and the named fields of credentials.
void create_credential_extras(SQLite::Database &db);

} // namespace kestrune::db::schema
