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
    // case, and the last line may lack its line end.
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
    // limit; false when none does.
    bool line_from(qint64 offset, qint64 limit, Line &line);
    // Parses one line at buf[0..n) (n counts up to the end of the read, not
    // of the line); returns its length with the line end, 0 for a blank tail.
    qint64 parse_line(const char *buf, qint64 n, bool at_eof, Line &line) const;
    [[noreturn]] static void fail_format();
    [[noreturn]] static void fail_order();

    QFile file_;
    qint64 size_ = 0;
    // Every line's hash lies between these two, in a sorted file.
    Digest first_key_{};
    Digest last_key_{};
    // Probes of the first levels of the search are the same for every
    // digest: kept, by offset.
    std::unordered_map<qint64, Line> probes_;
};

} // namespace kestrune
