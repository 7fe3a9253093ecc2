/*
 * Finds how often a SHA-1 digest occurs in a large sorted text file by halving a range of byte
 * offsets, since lines vary in length. The constructor fixes the file's size and takes its first
 * and last hash as bounds. count() then probes through line_from(), which finds a line start near
 * an offset and leaves the format to parse_line(). Hashes met on the way are checked against their
 * neighbours, so disorder there throws instead of giving a wrong answer. check_whole_file()
 * streams every line through the same parser and shares a mutex-guarded, process-wide record of
 * files that passed.
 */
#include "services/breach_list.h"

#include "core/regular_file.h"
#include "core/secure_wipe.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr int HEX_LEN = 40;
constexpr int MAX_COUNT_DIGITS = 19;  // fits in 64 bits
// The longest line: hash, colon, count, CR LF.
constexpr qint64 MAX_LINE = HEX_LEN + 1 + MAX_COUNT_DIGITS + 2;
// A probe reads this much: the end of the line it lands in, and the next.
constexpr qint64 PROBE_READ = 3 * MAX_LINE;
// Below this many bytes the search reads the rest in one go and scans it.
constexpr qint64 SCAN_WINDOW = 2048;
// Probes of this many first levels are kept (at most 2^depth of them).
constexpr int CACHED_LEVELS = 16;

// Both letter cases give the same value ('b' and 'B' are 11); -1 makes parse_line() refuse the
// line.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// memcmp compares unsigned bytes, which is also the order of the hex text the file is sorted by.
int compare(const BreachList::Digest &a, const BreachList::Digest &b)
{
    return std::memcmp(a.data(), b.data(), a.size());
}

} // namespace

void BreachList::fail_format()
{
    throw BreachListError("The breach list is not a file of SHA-1 hashes with counts (HASH:COUNT lines).");
}

void BreachList::fail_order()
{
    throw BreachListError("The breach list is not sorted by hash; use the \"ordered by hash\" download.");
}

BreachList::BreachList(const QString &path) : path_(path)
{
    ReadOnlyRegularFile opened(path);
    if (!opened.ok())
        throw BreachListError("The breach list file could not be opened: " + opened.error().toStdString());
    modified_ns_ = opened.modified_ns();
    // After release() the descriptor must be closed here if open() fails; once it succeeds,
    // AutoCloseHandle leaves that to file_.
    const int fd = opened.release();
    if (!file_.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw BreachListError("The breach list file could not be opened.");
    }
    // Taken once: every later test for the end of the file compares with this value.
    size_ = file_.size();
    // 42 bytes is the least a valid file can have: 40 hex digits, the colon and one digit of
    // count.
    if (size_ < HEX_LEN + 2)
        fail_format();

    Line first;
    if (!line_from(0, size_, first))
        fail_format();

    // The last line: skip the line end(s) at the very end, then look back
    // for the line end before it.
    char tail[2 * MAX_LINE];
    // The buffer holds 124 bytes, twice the longest line, so a full last line fits along with some
    // blank line ends after it.
    const qint64 tail_start = std::max<qint64>(0, size_ - qint64(sizeof tail));
    const qint64 got = read_at(tail_start, tail, size_ - tail_start);
    if (got != size_ - tail_start)
        throw BreachListError("The breach list file could not be read.");
    qint64 end = got;
    while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r'))
        --end;
    qint64 begin = end;
    while (begin > 0 && tail[begin - 1] != '\n')
        --begin;
    if (begin == 0 && tail_start > 0)
        fail_format();  // a last line longer than any line of the format
    Line last;
    // The length runs to the end of the read, not to end, so that parse_line() also sees the
    // line's own line end and the blank tail.
    if (parse_line(tail + begin, got - begin, true, last) == 0)
        fail_format();
    // Equal keys pass, because in a file of one line the first and the last are the same.
    if (compare(first.key, last.key) > 0)
        fail_order();
    first_key_ = first.key;
    last_key_ = last.key;
}

qint64 BreachList::read_at(qint64 offset, char *buf, qint64 n)
{
    // One read may return fewer bytes than asked, hence the loop; a result below n therefore means
    // the end of the file, not an error.
    qint64 done = 0;
#ifdef Q_OS_UNIX
    const int fd = file_.handle();
    while (done < n) {
        const ssize_t r = ::pread(fd, buf + done, std::size_t(n - done), off_t(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw BreachListError("The breach list file could not be read.");
        if (r == 0)
            break;
        done += r;
    }
#else
    if (!file_.seek(offset))
        throw BreachListError("The breach list file could not be read.");
    while (done < n) {
        const qint64 r = file_.read(buf + done, n - done);
        if (r < 0)
            throw BreachListError("The breach list file could not be read.");
        if (r == 0)
            break;
        done += r;
    }
#endif
    return done;
}

qint64 BreachList::parse_line(const char *buf, qint64 n, bool at_eof, Line &line) const
{
    if (n > 0 && (buf[0] == '\n' || buf[0] == '\r')) {
        // Only the file's own end may follow a blank line.
        for (qint64 i = 0; i < n; ++i) {
            if (buf[i] != '\n' && buf[i] != '\r')
                fail_format();
        }
        if (!at_eof)
            fail_format();
        return 0;
    }
    // Ensures that the 40 digits, the colon and one more byte lie within n before they are indexed
    // below.
    if (n < HEX_LEN + 2)
        fail_format();
    for (int i = 0; i < HEX_LEN; i += 2) {
        const int hi = hex_value(buf[i]);
        const int lo = hex_value(buf[i + 1]);
        if (hi < 0 || lo < 0)
            fail_format();
        // Two hex digits make one byte: '3' and 'f' give 3 << 4 | 15 = 63.
        line.key[std::size_t(i / 2)] = static_cast<unsigned char>(hi << 4 | lo);
    }
    if (buf[HEX_LEN] != ':')
        fail_format();
    qint64 i = HEX_LEN + 1;
    std::uint64_t count = 0;
    while (i < n && buf[i] >= '0' && buf[i] <= '9') {
        // Tested before the 20th digit is added: nineteen nines still fit in 64 unsigned bits,
        // twenty digits may not.
        if (i - (HEX_LEN + 1) == MAX_COUNT_DIGITS)
            fail_format();
        count = count * 10 + std::uint64_t(buf[i] - '0');
        ++i;
    }
    if (i == HEX_LEN + 1)
        fail_format();
    line.count = count;
    // Digits up to the end of the read are a complete count only where the file ends too;
    // elsewhere the number could be cut short.
    if (i == n) {
        if (!at_eof)
            fail_format();
        return i;
    }
    if (buf[i] == '\n')
        return i + 1;
    if (buf[i] == '\r') {
        if (i + 1 < n && buf[i + 1] == '\n')
            return i + 2;
        // A CR without LF passes only as the last byte of the file; anywhere else it falls through
        // to the refusal.
        if (i + 1 == n && at_eof)
            return i + 1;
    }
    fail_format();
}

bool BreachList::line_from(qint64 offset, qint64 limit, Line &line, Line *following)
{
    char buf[PROBE_READ];
    qint64 start = offset;
    qint64 got = 0;
    qint64 at = 0;  // where the line starts in buf
    if (offset > 0) {
        // The line end at or after offset - 1 marks the next line's start.
        got = read_at(offset - 1, buf, PROBE_READ);
        // Reading from offset - 1 keeps a line that starts exactly at offset: the LF before it is
        // buf[0], so at is 1 and start equals offset. With offset 1000 and the LF at buf[30], at
        // is 31 and start is 999 + 31 = 1030.
        const char *nl = static_cast<const char *>(std::memchr(buf, '\n', std::size_t(got)));
        if (!nl) {
            // Without an LF up to the end of the file, offset lies in the last line and no line
            // starts after it. In mid-file, 186 bytes without one cannot be this format.
            if (offset - 1 + got >= size_)
                return false;
            fail_format();
        }
        at = qint64(nl - buf) + 1;
        start = offset - 1 + at;
    }
    if (start >= limit || start >= size_)
        return false;
    // In a well-formed file the LF comes within 62 bytes, so 124 of the 186 remain, enough for
    // this line and the next. The read below serves offset 0, where buf is still empty, and a line
    // that might be cut off by the end of buf.
    if (offset == 0 || got - at < MAX_LINE) {
        if (offset == 0 || start + (got - at) < size_) {
            got = read_at(start, buf, MAX_LINE);
            at = 0;
        }
    }
    const qint64 n = got - at;
    const qint64 len = parse_line(buf + at, n, start + n >= size_, line);
    if (len == 0)
        return false;
    line.start = start;
    line.next = start + len;
    if (following) {
        // A start equal to size_ stands for "no such line"; count() tests it before it uses the
        // key.
        following->start = size_;
        // The next line is parsed from the same buffer only if it surely lies there whole.
        // Otherwise line_from() reads again at line.next, and as that call passes no following, it
        // goes no deeper.
        const qint64 rest = n - len;
        const bool rest_reaches_eof = line.next + rest >= size_;
        if (line.next >= size_) {
            // the last line: nothing follows
        } else if (rest >= MAX_LINE || rest_reaches_eof) {
            if (const qint64 flen = parse_line(buf + at + len, rest, rest_reaches_eof, *following)) {
                following->start = line.next;
                following->next = line.next + flen;
            }
        } else if (!line_from(line.next, size_, *following)) {
            following->start = size_;
        }
    }
    return true;
}

std::uint64_t BreachList::count(const Digest &digest)
{
    qint64 lo = 0;      // a line start; every line before it sorts below digest
    qint64 hi = size_;  // no line starting at or after it can hold digest
    std::optional<Digest> lo_key, hi_key;
    // Strict against lo_key and hi_key, whose lines are already outside the range, so a repeated
    // hash is refused as well. Equality with first_key_ and last_key_ is allowed, since the search
    // may land on those very lines.
    const auto check_order = [&](const Digest &key) {
        if (compare(key, first_key_) < 0 || compare(key, last_key_) > 0
            || (lo_key && compare(key, *lo_key) <= 0) || (hi_key && compare(key, *hi_key) >= 0))
            fail_order();
    };

    // Each round drops about half the range: 1 MiB (2^20 bytes) is down to the 2048 (2^11) left
    // for the scan after about nine probes.
    for (int depth = 0; hi - lo > SCAN_WINDOW; ++depth) {
        const qint64 mid = lo + (hi - lo) / 2;
        Line line, following;
        following.start = size_;
        const auto cached = probes_.find(mid);
        if (cached != probes_.end()) {
            line = cached->second.line;
            following = cached->second.following;
        } else {
            if (!line_from(mid, size_, line, &following))
                line.start = size_;  // no line starts after mid
            // Probes that found no line are kept too; their start of size_ leads to the hi = mid
            // step below without another read.
            if (depth < CACHED_LEVELS)
                probes_.emplace(mid, Probe{line, following});
        }
        // No line starts between mid and hi, so hi drops to mid, which may be in the middle of a
        // line. No key was compared, so hi_key stays as it is.
        if (line.start >= hi) {
            hi = mid;
            continue;
        }
        check_order(line.key);
        // The probe's neighbour too: a line out of place here would send
        // the search the wrong way.
        if (following.start < size_ && compare(line.key, following.key) >= 0)
            fail_order();
        const int c = compare(line.key, digest);
        if (c == 0)
            return line.count;
        if (c < 0) {
            // Rules out the probed line and all before it. lo must be a line start, because the
            // final scan parses from there.
            lo = line.next;
            lo_key = line.key;
        } else {
            hi = line.start;
            hi_key = line.key;
        }
    }

    // The lines starting in [lo, hi), read at once (with the end of the
    // last of them) and scanned.
    const qint64 want = std::min(size_ - lo, hi - lo + MAX_LINE);
    // lo is size_ when digest sorts after every line. lo may also have passed hi, when the last
    // probed line runs across it: with hi 5000 and lo 5030, want is 32 but the loop below does not
    // run.
    if (want <= 0)
        return 0;
    std::vector<char> buf(std::size_t(want), '\0');
    const qint64 got = read_at(lo, buf.data(), want);
    const bool reaches_eof = lo + got >= size_;
    qint64 pos = 0;
    while (lo + pos < hi && pos < got) {
        Line line;
        const qint64 len = parse_line(buf.data() + pos, got - pos, reaches_eof, line);
        if (len == 0)
            break;
        check_order(line.key);
        const int c = compare(line.key, digest);
        if (c == 0)
            return line.count;
        // The lines rise, so digest would have stood before this one: it is not listed.
        if (c > 0)
            break;
        // Raising the lower bound makes check_order() demand a rising hash from each scanned line
        // to the next.
        lo_key = line.key;
        pos += len;
    }
    return 0;
}

namespace {

// Files read whole and found sound in this process: path, size, modification time.
std::mutex sound_files_mutex;
std::set<std::tuple<QString, qint64, qint64>> sound_files;

} // namespace

bool BreachList::check_whole_file(const std::atomic<bool> *cancel)
{
    // A file whose size or modification time differs gets another key and is read again.
    const auto key = std::make_tuple(path_, size_, modified_ns_);
    {
        const std::lock_guard<std::mutex> lock(sound_files_mutex);
        // The lock is not held during the long read. Two threads may then check the same file at
        // once, and the second insert changes nothing.
        if (sound_files.count(key))
            return true;
    }
    constexpr qint64 CHUNK = qint64(1) << 20;
    // The extra 62 bytes let a line that begins near the end of the chunk be completed.
    std::vector<char> buf(std::size_t(CHUNK + MAX_LINE));
    qint64 offset = 0;   // file offset of buf[0]
    qint64 held = 0;     // bytes in buf
    qint64 line_no = 0;
    std::optional<Digest> previous;
    const auto refuse = [&](const char *what) {
        throw BreachListError("The breach list is " + std::string(what) + " at line " + std::to_string(line_no)
                              + "; use the \"ordered by hash\" download.");
    };
    while (offset + held < size_ || held > 0) {
        // Asked once per buffer, about every MiB; a cancelled pass records nothing in sound_files.
        if (cancel && cancel->load())
            return false;
        const qint64 want = std::min<qint64>(CHUNK + MAX_LINE - held, size_ - (offset + held));
        if (want > 0) {
            const qint64 got = read_at(offset + held, buf.data() + held, want);
            if (got != want)
                throw BreachListError("The breach list file could not be read.");
            held += got;
        }
        const bool at_eof = offset + held >= size_;
        qint64 pos = 0;
        // Whole lines only, unless the file ends in this buffer.
        while (pos < held && (at_eof || held - pos >= MAX_LINE)) {
            // Counted before parsing, so that refuse() names the offending line, with 1 for the
            // first.
            ++line_no;
            Line line;
            qint64 len = 0;
            try {
                len = parse_line(buf.data() + pos, held - pos, at_eof, line);
            } catch (const BreachListError &) {
                refuse("not in the HASH:COUNT format");
            }
            if (len == 0) {
                pos = held;  // the blank tail
                break;
            }
            // Strict: the same hash on two lines is refused too.
            if (previous && compare(*previous, line.key) >= 0)
                refuse("not sorted by hash");
            previous = line.key;
            pos += len;
        }
        // At most 61 bytes of an unfinished line are left; they move to the front and the next
        // read completes them. offset advances by what was parsed, so offset + held stays the next
        // byte to read.
        std::memmove(buf.data(), buf.data() + pos, std::size_t(held - pos));
        offset += pos;
        held -= pos;
        if (at_eof && held == 0)
            break;
    }
    // Reached only when every line has passed, since a refusal throws and a cancel returns
    // earlier.
    const std::lock_guard<std::mutex> lock(sound_files_mutex);
    sound_files.insert(key);
    return true;
}

BreachList::Digest BreachList::sha1(QByteArrayView bytes)
{
    Digest digest{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), std::size_t(bytes.size()), digest.data(), &len, EVP_sha1(), nullptr) != 1
        || len != digest.size())
        throw BreachListError("SHA-1 is not available.");
    return digest;
}

std::uint64_t BreachList::count_for_password(QByteArrayView utf8)
{
    // A destructor does the wiping so that it also happens when count() throws.
    struct Wiped {
        Digest digest;
        ~Wiped() { secure_wipe(digest.data(), digest.size()); }
    } hashed{sha1(utf8)};
    return count(hashed.digest);
}

} // namespace kestrune
