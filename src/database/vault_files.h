#pragma once
// The vault file, its journal and its backups on disk: who owns them and who
// else may read them. Private to the storage manager.
#include <QString>

#include <string>

namespace kestrune::db {

// Run when the vault is opened at start-up. An existing vault file, its
// rollback journal and its backups (<vault dir>/backups/<vault name>-*.db)
// that group or others may use are set to 0600 (the backups folder to 0700)
// when the user owns them. Throws StorageError, changing nothing, when one of
// them belongs to another user, or when the backups folder is a symbolic link,
// not a folder, or another user's. A missing vault is left to the first open.
void secure_vault_files(const QString &db_path);

// The backups folder of a vault, checked without following a link: empty
// when it may be written into (a real folder owned by the user), else why not.
std::string backups_dir_refusal(const QString &dir);

// <vault dir>/backups
QString backups_dir_of(const QString &db_path);

} // namespace kestrune::db
