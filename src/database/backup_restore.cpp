// Listing the vault's backups and restoring one into the vault file.
#include "database/db_manager.h"

#include "database/connection.h"

#include <QDir>
#include <QFileInfo>

#include <SQLiteCpp/Backup.h>
#include <sqlite3.h>

namespace kestrune {
namespace {

QString backups_dir_of(const QString &db_path)
{
    return QFileInfo(db_path).absolutePath() + QStringLiteral("/backups");
}

// Whether the file is a sound SQLite database with the vault's tables.
bool looks_like_sound_vault(const QString &path)
{
    SQLite::Database copy(path.toUtf8().toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
    {
        SQLite::Statement check(copy, "PRAGMA integrity_check");
        if (!check.executeStep() || check.getColumn(0).getString() != "ok" || check.executeStep())
            return false;
    }
    SQLite::Statement tables(copy, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                                   "AND name IN ('users', 'folders', 'settings', 'credentials')");
    return tables.executeStep() && tables.getColumn(0).getInt() == 4;
}

} // namespace

QVariantList DatabaseManager::list_backups()
{
    const QFileInfo vault(db_path_);
    QDir dir(backups_dir_of(db_path_));
    const QFileInfoList files = dir.entryInfoList({vault.completeBaseName() + QStringLiteral("-*.db")},
                                                  QDir::Files | QDir::NoSymLinks, QDir::Time);
    QVariantList out;
    for (const QFileInfo &f : files) {
        out.append(QVariantMap{{QStringLiteral("file"), f.absoluteFilePath()},
                               {QStringLiteral("created"),
                                f.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                               {QStringLiteral("size"), f.size()}});
    }
    return out;
}

BackupRestoreResult DatabaseManager::restore_backup(const QString &file)
{
    BackupRestoreResult result;
    // Only a file of the backups folder: the slot must not become a way to
    // pour any file on disk into the vault.
    const QFileInfo chosen(file);
    const QString dir = QFileInfo(backups_dir_of(db_path_)).canonicalFilePath();
    if (file.isEmpty() || !chosen.isFile() || chosen.isSymLink() || dir.isEmpty()
        || chosen.canonicalPath() != dir || chosen.suffix() != QLatin1String("db")) {
        result.error = QStringLiteral("That file is not one of this vault's backups.");
        return result;
    }
    const QString source = chosen.canonicalFilePath();
    try {
        if (!looks_like_sound_vault(source)) {
            result.error = QStringLiteral("The backup is damaged or is not a vault; nothing was changed.");
            return result;
        }
    } catch (const std::exception &) {
        result.error = QStringLiteral("The backup could not be read; nothing was changed.");
        return result;
    }
    QString safety;
    if (!backup_vault(&safety)) {
        result.error = QStringLiteral("The current vault could not be backed up first; nothing was changed.");
        return result;
    }
    result.safety_copy = safety;
    try {
        // SQLite's online backup writes the pages into the vault file through
        // a connection, under its locks, in one step: never a file copy
        // beneath another connection.
        SQLite::Database dest = db::open_connection(db_path_);
        SQLite::Database src(source.toUtf8().toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
        SQLite::Backup backup(dest, "main", src, "main");
        if (backup.executeStep(-1) != SQLITE_DONE)
            throw StorageError("The restore did not complete.");
    } catch (const std::exception &) {
        result.error = QStringLiteral("The backup could not be restored; the vault is as it was.");
        return result;
    }
    // An older backup may predate upgrades of the layout.
    _init_db();
    result.ok = true;
    return result;
}

} // namespace kestrune
