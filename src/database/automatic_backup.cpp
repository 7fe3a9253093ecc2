// The copies the program makes on its own, and their rotation.
#include "database/db_manager.h"

#include "database/backup_copies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>
#include <vector>

namespace kestrune {
namespace {

// Stamp and number together give the age of a copy. The stamp has a fixed width, so comparing it
// as text also orders it by time.
struct Copy {
    QString stamp;   // YYYYMMDD-HHMMSS
    int number = 0;  // the -N of a second copy within one second
    QString path;
};

// Deletes all but the newest `keep` automatic copies of one kind of one vault.
void rotate(const QString &dir, const QString &stem, const QString &kind, int keep)
{
    // Stem and kind are escaped so that a dot in a vault's name matches only a dot. A name ending
    // in "-2.db" after the stamp gives number 2; without that suffix the empty capture converts to
    // 0.
    const QRegularExpression name(QStringLiteral("^%1-%2-(\\d{8}-\\d{6})(?:-(\\d+))?\\.db$")
                                      .arg(QRegularExpression::escape(stem), QRegularExpression::escape(kind)));
    std::vector<Copy> copies;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch m = name.match(entry.fileName());
        if (m.hasMatch())
            copies.push_back({m.captured(1), m.captured(2).toInt(), entry.absoluteFilePath()});
    }
    if (int(copies.size()) <= keep)
        return;
    // Newest first. The number is compared as an integer, so 10 ranks above 9.
    std::sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return std::tie(a.stamp, a.number) > std::tie(b.stamp, b.number);
    });
    // With keep at 3 and five copies, indexes 3 and 4 go.
    for (size_t i = size_t(keep); i < copies.size(); ++i)
        QFile::remove(copies[i].path);
}

} // namespace

bool DatabaseManager::backup_vault_automatic(const QString &kind, QString *backup_path)
{
    if (!db::is_automatic_backup_kind(kind))
        return false;
    const QFileInfo vault(db_path_);
    const QString stem = vault.completeBaseName() + QLatin1Char('-') + kind;
    QString path;
    if (!_backup_as(stem, &path))
        return false;
    // Old copies are rotated out only once the new one exists, so a failed backup costs none of
    // them.
    rotate(vault.absolutePath() + QStringLiteral("/backups"), vault.completeBaseName(), kind,
           AUTOMATIC_BACKUPS_KEPT);
    if (backup_path)
        *backup_path = path;
    return true;
}

bool DatabaseManager::strip_pin_keys_from_backups()
{
    bool all = true;
    // The call stands before the && so that every copy is tried, even after one has failed.
    for (const QFileInfo &f : db::backup_copies_of(db_path_))
        all = db::strip_pin_keys_from_copy(f.absoluteFilePath()) && all;
    return all;
}

} // namespace kestrune
