#pragma once
// Opening a file the user chose (an import file, the breach list) for
// reading without being stopped by what lies at the path: a FIFO or a
// device would block open() or read() forever, a symbolic link could name
// either. The path is opened non-blocking and without following a final
// symbolic link, and the open file is checked to be a regular file.
#include <QString>

namespace kestrune {

class ReadOnlyRegularFile {
public:
    // Opens path; check ok() and, when false, error() for plain words.
    explicit ReadOnlyRegularFile(const QString &path);
    ~ReadOnlyRegularFile();
    ReadOnlyRegularFile(const ReadOnlyRegularFile &) = delete;
    ReadOnlyRegularFile &operator=(const ReadOnlyRegularFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    const QString &error() const { return error_; }
    // The file's size when it was opened.
    qint64 size() const { return size_; }
    // Modification time in nanoseconds since the epoch.
    qint64 modified_ns() const { return modified_ns_; }
    // Hands the descriptor over (the caller closes it); -1 when not ok.
    int release();

private:
    int fd_ = -1;
    qint64 size_ = 0;
    qint64 modified_ns_ = 0;
    QString error_;
};

} // namespace kestrune
