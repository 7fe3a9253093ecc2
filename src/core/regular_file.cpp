/*
 * Opens a path read-only and keeps the descriptor only if it is a regular file. The constructor
 * does all the work, leaving either an open descriptor with its size and time, or an error text.
 * The destructor closes the descriptor unless release() has handed it over.
 */
#include "core/regular_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

ReadOnlyRegularFile::ReadOnlyRegularFile(const QString &path)
{
    if (path.isEmpty()) {
        error_ = QStringLiteral("No file was chosen.");
        return;
    }
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_NOFOLLOW makes a
        // final symbolic link fail with ELOOP.
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        error_ = e == ENOENT    ? QStringLiteral("The file does not exist.")
               : e == ELOOP     ? QStringLiteral("That is a symbolic link, not a file; choose the file it points to.")
               : e == EISDIR    ? QStringLiteral("That is a folder, not a file.")
                                : QStringLiteral("The file cannot be read.");
        return;
    }
    struct stat st {};
    // Checks the open descriptor rather than the path, so the file tested is the one later read,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? QStringLiteral("That is a folder, not a file.")
                                     : QStringLiteral("That is not a regular file (a pipe, a device or a socket).");
        ::close(fd);
        return;
    }
    // Reads of a regular file never block for long; the flag only guarded open().
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = qint64(st.st_size);
    // 2 s and 5 ns give 2000000005.
    modified_ns_ = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
}

ReadOnlyRegularFile::~ReadOnlyRegularFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int ReadOnlyRegularFile::release()
{
    // Afterwards ok() is false and the destructor closes nothing.
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

} // namespace kestrune
