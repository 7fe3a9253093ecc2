#pragma once
// Look-ups in a local copy of the public breached-password list, the SHA-1
// "ordered by hash" text file: lines "HEX40:COUNT", sorted by hash, tens of
// gigabytes. A look-up is a binary search over byte offsets of the file with
// a few small reads; the file is never loaded, and nothing leaves the
// machine.
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace kestrune {

// The file cannot be read, is not in the format, or is not sorted. what()
// is plain words for the user.
class BreachListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BreachList {
public:
    using Digest = std::array<unsigned char, 20>;

    // Opens the file and checks its first and last lines; throws
    // BreachListError. Line ends may be LF or CRLF, the hex upper or lower
    // case, and the last line may lack its line end. Only a regular file is
    // opened (a FIFO or a device would block), never through a symbolic link.
    explicit BreachList(const QString &path);
    BreachList(const BreachList &) = delete;
    BreachList &operator=(const BreachList &) = delete;

    // How often the digest occurs in the breaches; 0 when it is not listed.
    // Throws BreachListError when the search meets a line out of format or
    // out of order (which a partly unsorted file shows only where it is
    // searched). One object serves one thread at a time.
    std::uint64_t count(const Digest &digest);
    // The same for a password given as UTF-8 (the digest is wiped).
    std::uint64_t count_for_password(QByteArrayView utf8);

    // Reads the whole file once, in a stream, and throws BreachListError
    // naming the first line that is out of format or out of order: a search
    // meets only the lines it probes, so one misplaced line elsewhere would
    // answer "not listed". A file found sound is remembered by path, size and
    // modification time for the rest of the process, and not read again.
    // Returns false when cancel became true on the way.
    bool check_whole_file(const std::atomic<bool> *cancel = nullptr);

    static Digest sha1(QByteArrayView bytes);
    qint64 size() const { return size_; }

private:
    struct Line {
        Digest key;
        std::uint64_t count = 0;
        qint64 start = 0;
        qint64 next = 0;  // start of the following line (or the file's size)
    };
    // Reads up to n bytes at offset into buf; returns how many were read.
    qint64 read_at(qint64 offset, char *buf, qint64 n);
    // The first line that starts at or after offset, when it starts before
    // limit; false when none does. following, when given, receives the line
    // after it (its start is the file's size when there is none), so that
    // every probe checks the order of two neighbours.
    bool line_from(qint64 offset, qint64 limit, Line &line, Line *following = nullptr);
    // Parses one line at buf[0..n) (n counts up to the end of the read, not
    // of the line); returns its length with the line end, 0 for a blank tail.
    qint64 parse_line(const char *buf, qint64 n, bool at_eof, Line &line) const;
    [[noreturn]] static void fail_format();
    [[noreturn]] static void fail_order();

    QFile file_;
    QString path_;
    qint64 size_ = 0;
    qint64 modified_ns_ = 0;
    // Every line's hash lies between these two, in a sorted file.
    Digest first_key_{};
    Digest last_key_{};
    // Probes of the first levels of the search are the same for every
    // digest: kept, by offset.
    struct Probe {
        Line line;
        Line following;
    };
    std::unordered_map<qint64, Probe> probes_;
};

} // namespace kestrune
