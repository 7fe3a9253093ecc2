/*
 * Makes a vault file, its journal and its backups accessible to their owner alone, and refuses
 * those that belong to someone else. secure_vault_files first examines the backups folder and
 * opens each file through collect, which throws on a foreign owner. Only when that has passed for
 * all of them does it change any mode, working on the open descriptors it gathered.
 */
#include "database/vault_files.h"

#include "database/db_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace kestrune::db {

namespace {

// Mode 0644 leaves 044 under this mask and is tightened; 0600 leaves 0 and is not touched.
constexpr mode_t GROUP_OTHER_BITS = 077;

// One existing regular file, held open so that what is checked is what is
// changed.
struct OpenFile {
    QString path;
    int fd = -1;
    mode_t mode = 0;
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    OpenFile(QString p, int f, mode_t m) : path(std::move(p)), fd(f), mode(m) {}
    // The source is left with -1, so its destructor closes nothing and the descriptor is closed
    // once, also when the vector grows.
    OpenFile(OpenFile &&o) noexcept : path(std::move(o.path)), fd(std::exchange(o.fd, -1)), mode(o.mode) {}
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens path when it is a regular file, refusing another user's. Links are
// followed only for the vault path itself, which the user may have chosen
// to be one; a link among the backups is left alone.
void collect(std::vector<OpenFile> &files, const QString &path, bool follow_links)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe, which the S_ISREG test then drops.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return; // missing or unreadable: SQLite's open reports what matters
    // Owns the descriptor at once, so the early return and the exception below close it too.
    OpenFile file(path, fd, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (st.st_uid != ::geteuid())
        throw StorageError("The file belongs to another user, so it is not used: " + path.toStdString());
    file.mode = st.st_mode;
    files.push_back(std::move(file));
}

} // namespace

QString backups_dir_of(const QString &db_path)
{
    return QFileInfo(db_path).absolutePath() + QStringLiteral("/backups");
}

// An empty result means no objection, and a folder that does not exist yet is none. lstat looks at
// a link itself instead of its target.
std::string backups_dir_refusal(const QString &dir)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return errno == ENOENT ? std::string() : "The backups folder cannot be examined: " + dir.toStdString();
    if (S_ISLNK(st.st_mode))
        return "The backups folder is a symbolic link, so it is not used: " + dir.toStdString();
    if (!S_ISDIR(st.st_mode))
        return "The backups folder is not a folder: " + dir.toStdString();
    if (st.st_uid != ::geteuid())
        return "The backups folder belongs to another user, so it is not used: " + dir.toStdString();
    return {};
}

void secure_vault_files(const QString &db_path)
{
    const QFileInfo vault(db_path);
    if (!vault.exists())
        return;
    // Every refusal comes before any change.
    const QString backups = backups_dir_of(db_path);
    if (const std::string why = backups_dir_refusal(backups); !why.empty())
        throw StorageError(why);
    std::vector<OpenFile> files;
    collect(files, db_path, true);
    collect(files, db_path + QStringLiteral("-journal"), true);
    struct stat dir {};
    const bool have_backups = ::lstat(QFile::encodeName(backups).constData(), &dir) == 0;
    if (have_backups) {
        // For main.v2.db the pattern is main.v2-*.db, so backups of differently named vaults are
        // mostly left out.
        const QStringList names = QDir(backups).entryList({vault.completeBaseName() + QStringLiteral("-*.db")},
                                                          QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names)
            collect(files, backups + QLatin1Char('/') + name, false);
    }

    if (have_backups && (dir.st_mode & GROUP_OTHER_BITS) != 0)
        ::chmod(QFile::encodeName(backups).constData(), 0700);
    for (const OpenFile &f : files) {
        // If this fails, files earlier in the list have already been changed and stay so.
        if ((f.mode & GROUP_OTHER_BITS) != 0 && ::fchmod(f.fd, 0600) != 0)
            throw StorageError("Others may read this file and its mode cannot be set to 0600: "
                               + f.path.toStdString() + " (" + std::strerror(errno) + ")");
    }
}

} // namespace kestrune::db
