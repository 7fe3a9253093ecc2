#pragma once
// The copy files in a vault's backups folder, handled one by one: what kind
// each is, whose data it holds, and the in-place rewrites that take secrets
// out of them. Private to the storage manager.
#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include <SQLiteCpp/Database.h>

namespace kestrune::db {

// The copies of one vault file (<vault dir>/backups/<vault name>-*.db,
// regular files only), newest first.
QFileInfoList backup_copies_of(const QString &db_path);

// "manual", "pre-import", "pre-upgrade", "pre-merge" or "safety", told by
// the file's name (<vault name>-<kind>-YYYYMMDD-HHMMSS[-N].db; a manual copy
// has no kind in its name).
QString backup_kind_of(const QString &file_name, const QString &vault_stem);

// Whether a kind is one of those the program writes on its own.
bool is_automatic_backup_kind(const QString &kind);

// A copy opened so that nothing it carries runs: read-only (or read-write
// for the rewrites below), triggers and views switched off, its schema
// untrusted, defensive mode on. Throws SQLite::Exception.
SQLite::Database open_backup_copy(const QString &path, bool writable = false);

// Whether the open copy holds the account: a users row with this id and
// e-mail, and the tables that scope rows by account. Never throws.
bool copy_holds_account(SQLite::Database &copy, qint64 user_id, const QString &email);

// The settings keys that hold PIN material (a copy never carries them).
const QStringList &pin_key_names();

// Takes the PIN material out of one copy file in place: the rows are
// deleted, their pages overwritten and the file vacuumed. True when the copy
// holds none afterwards (also when it held none).
bool strip_pin_keys_from_copy(const QString &path);

// What remove_account_from_copies did.
struct CopyRewrite {
    int rewritten = 0;        // copies that held the account and no longer do
    int removed = 0;          // copies that held nothing else and were deleted
    QStringList left;         // copies that could not be read or rewritten
};

// Deletes every row of the account (id with e-mail) from every copy of the
// vault, in place and vacuumed; a copy left without any account is deleted.
CopyRewrite remove_account_from_copies(const QString &db_path, qint64 user_id, const QString &email);

} // namespace kestrune::db
