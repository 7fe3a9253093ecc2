/*
 * Parses delimited text, from a device or from bytes in memory, into records, and writes rows back
 * out. StreamReader holds a window of unparsed bytes: parse_record() tries one record, and when
 * bytes run short next() calls fill() and the record is tried again from its start. start() has to
 * come before next(), as it skips a byte-order mark, picks the delimiter and reads the header.
 * Reader::run copies the records into a Table, which owns the bytes its views point into. Buffers
 * of file content go through wipe_bytes, since they can hold passwords.
 */
#include "transfer/csv.h"

#include "core/regular_file.h"
#include "core/secure_wipe.h"

#include <QFile>
#include <QIODevice>

#include <cstring>
#include <unistd.h>
#include <utility>

namespace kestrune::csv {

namespace {

// The least asked of the device in one read: 1 << 20 = 1,048,576 bytes.
constexpr qsizetype CHUNK_BYTES = qsizetype(1) << 20;

void wipe_bytes(QByteArray &b)
{
    // The whole capacity is wiped, as bytes past size() can hold earlier content. A shared buffer
    // is skipped: data() would detach it, and only the fresh copy would be wiped.
    if (b.capacity() > 0 && b.isDetached())
        secure_wipe(b.data(), std::size_t(b.capacity()));
    b = QByteArray();
}

// Makes room for need bytes without leaving an unwiped copy behind: a
// larger buffer is taken, the content copied and the old one wiped.
void reserve_wiped(QByteArray &b, qsizetype size, qsizetype need)
{
    if (need <= b.capacity() && b.isDetached())
        return;
    QByteArray bigger;
    // At least doubling keeps the number of copies low when a buffer grows bit by bit: with a
    // capacity of 100, a need of 101 gives 200.
    bigger.reserve(std::max(need, b.capacity() * 2));
    bigger.resize(size);
    if (size > 0)
        std::memcpy(bigger.data(), b.constData(), std::size_t(size));
    wipe_bytes(b);
    b = std::move(bigger);
}

// Offset of the first byte that is not part of well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF), or -1.
qsizetype first_invalid_utf8(QByteArrayView data)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    const qsizetype n = data.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        // C0 and C1 could only start overlong forms, F5 and above would pass U+10FFFF, and 80 to
        // BF cannot start a character; all of these reach the final else.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // After E0 a second byte below A0 would be an overlong form of something under U+0800;
            // after ED one above 9F would be a surrogate, as in ED A0 80 for U+D800.
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // After F0 a second byte below 90 would encode something under U+10000, and after F4
            // one above 8F would pass U+10FFFF.
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return i;
        }
        // A character cut off by the end of data is invalid at its first byte. parse_record passes
        // whole records, so the edge of a chunk never causes this.
        if (i + len > n)
            return i;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return i;
        for (int k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
        }
        i += len;
    }
    return -1;
}

// The delimiter that occurs most often outside quotes in the first line;
// comma when none does (a one-column file) or on a tie. complete tells
// whether the line's end was seen.
char sniff_delimiter(QByteArrayView data, bool *complete)
{
    int comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    *complete = false;
    for (const char c : data) {
        if (c == '"') {
            // A doubled quote inside a quoted field flips this twice and so leaves it unchanged.
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            *complete = true;
            break;
        } else if (!quoted && c == ',') {
            ++comma;
        } else if (!quoted && c == ';') {
            ++semicolon;
        } else if (!quoted && c == '\t') {
            ++tab;
        }
    }
    // With 1 comma, 3 semicolons and 3 tabs the semicolon wins; with 2 commas and 2 semicolons
    // neither test holds and the comma is returned.
    if (semicolon > comma && semicolon >= tab)
        return ';';
    if (tab > comma && tab > semicolon)
        return '\t';
    return ',';
}

QString clean_header_name(QByteArrayView raw)
{
    QString name = QString::fromUtf8(raw).trimmed();
    while (name.size() >= 1 && (name.startsWith(QLatin1Char('"')) || name.startsWith(QLatin1Char('\''))))
        name.remove(0, 1);
    while (name.size() >= 1 && (name.endsWith(QLatin1Char('"')) || name.endsWith(QLatin1Char('\''))))
        name.chop(1);
    // The second trim takes the spaces that stood inside the quotes: "' url '" becomes url.
    return name.trimmed();
}

QString with_line(int line, const QString &message)
{
    return line > 0 ? QStringLiteral("Line %1: %2").arg(line).arg(message) : message;
}

const QString TOO_LARGE = QStringLiteral("The file is larger than 64 MiB.");

} // namespace

StreamReader::StreamReader(QIODevice &device) : device_(&device) {}

StreamReader::StreamReader(QByteArrayView data) : view_(data), eof_(true), total_(data.size())
{
    // Data in memory is hashed and counted at once, because with eof_ set fill() returns before it
    // reads. The caller's bytes are viewed, not copied, and must outlive the reader.
    hash_.addData(data);
}

StreamReader::~StreamReader()
{
    wipe_bytes(own_);
    wipe_bytes(decoded_);
}

QByteArray StreamReader::fingerprint() const
{
    // For a device this covers the bytes read so far, so it stands for the whole file only once
    // the end has been reached.
    return hash_.resultView().toByteArray();
}

bool StreamReader::refuse(int line, const QString &message)
{
    error_line_ = line;
    error_ = with_line(line, message);
    // Returning false lets a caller refuse and return in one statement; parse_record uses the
    // comma operator to return Step::Refused instead.
    return false;
}

bool StreamReader::fill()
{
    if (eof_ || !device_)
        return false;
    // Drop what has been parsed, wiping the bytes the move leaves behind.
    const qsizetype keep = own_.size() - pos_;
    if (pos_ > 0) {
        if (keep > 0)
            std::memmove(own_.data(), own_.constData() + pos_, std::size_t(keep));
        // With 10 bytes held and 6 parsed, the last 4 move to the front and bytes 4 to 9 are wiped
        // before the size drops to 4.
        secure_wipe(own_.data() + keep, std::size_t(pos_));
        own_.resize(keep);
        consumed_ += pos_;
        pos_ = 0;
    }
    // A record longer than a chunk reads in ever larger steps, so its
    // parse starts over only a few times.
    const qsizetype want = std::max(CHUNK_BYTES, keep);
    // Room is made here first, so that the resize below does not reallocate and release the old
    // block unwiped.
    reserve_wiped(own_, keep, keep + want);
    own_.resize(keep + want);
    const qint64 got = device_->read(own_.data() + keep, want);
    own_.resize(keep + std::max<qint64>(got, 0));
    if (got > 0) {
        hash_.addData(QByteArrayView(own_.constData() + keep, got));
        total_ += got;
    }
    if (got <= 0)
        eof_ = true;
    // The view is taken anew after each read, since own_ may have moved and its length has
    // changed.
    view_ = QByteArrayView(own_.constData(), own_.size());
    // This counts bytes really read, so a file that grows after its size was checked is still held
    // to the limit.
    if (total_ > MAX_FILE_BYTES) {
        refuse(0, TOO_LARGE);
        eof_ = true;
    }
    return got > 0;
}

void StreamReader::put(const char *p, qsizetype n)
{
    reserve_wiped(decoded_, decoded_size_, decoded_size_ + n);
    // decoded_ is stretched to its full capacity so that later calls rarely resize it;
    // decoded_size_, not size(), tells how much of it is text.
    if (decoded_.size() < decoded_size_ + n)
        decoded_.resize(std::max(decoded_.capacity(), decoded_size_ + n));
    std::memcpy(decoded_.data() + decoded_size_, p, std::size_t(n));
    decoded_size_ += n;
}

StreamReader::Step StreamReader::parse_record()
{
    const char *d = view_.data();
    const qsizetype n = view_.size();
    qsizetype i = pos_;
    if (i >= n)
        return eof_ ? Step::End : Step::More;
    const char delim = delimiter_;
    // Position and line are worked on as local copies. A return of Step::More leaves pos_ and
    // line_ at the record's start, from where the next call parses again.
    int line = line_;
    decoded_size_ = 0;
    spans_.clear();
    static const char LF = '\n', QUOTE = '"';
    for (;;) {
        // Fields are noted as offsets, because put() may move decoded_ to a larger buffer while
        // the record is still being read.
        const qsizetype start_offset = decoded_size_;
        if (i < n && d[i] == '"') {
            const int quote_line = line;
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = d[i];
                if (c == '"') {
                    // A quote in the last byte held could close the field or be the first of a
                    // doubled pair; only the next byte tells.
                    if (i + 1 >= n && !eof_)
                        return Step::More;
                    if (i + 1 < n && d[i + 1] == '"') {
                        put(&QUOTE, 1);
                        i += 2;
                    } else {
                        ++i;
                        closed = true;
                        break;
                    }
                } else if (c == '\r') {
                    // CRLF or a lone CR inside a field: one LF.
                    if (i + 1 >= n && !eof_)
                        return Step::More;
                    put(&LF, 1);
                    if (i + 1 < n && d[i + 1] == '\n') {
                        i += 2;
                        ++line;
                    } else {
                        ++i;
                    }
                } else {
                    // A run of plain bytes at once.
                    qsizetype j = i;
                    // Inside quotes the delimiter and LF are plain text, so only a quote or a CR
                    // stops the run. LFs are still counted to keep line numbers right.
                    while (j < n && d[j] != '"' && d[j] != '\r') {
                        if (d[j] == '\n')
                            ++line;
                        ++j;
                    }
                    put(d + i, j - i);
                    i = j;
                }
                if (decoded_size_ - start_offset > MAX_FIELD_BYTES)
                    return refuse(quote_line, QStringLiteral("a field is longer than 1 MiB.")), Step::Refused;
            }
            if (!closed) {
                if (!eof_)
                    return Step::More;
                // Names the line where the quote opened, as the parse has run on to the end of the
                // data by now.
                return refuse(quote_line, QStringLiteral("a quoted field is never closed.")), Step::Refused;
            }
            if (i >= n && !eof_)
                return Step::More;
            // A CR at the window's edge needs the next byte to show whether it begins a CRLF.
            if (i + 1 >= n && i < n && d[i] == '\r' && !eof_)
                return Step::More;
            // After the closing quote only a delimiter or the end of the line may follow.
            if (i < n && d[i] != delim && d[i] != '\n' && !(d[i] == '\r' && (i + 1 == n || d[i + 1] == '\n')))
                return refuse(line, QStringLiteral("text follows a closing quote; quotes inside a field must be doubled.")),
                       Step::Refused;
        } else {
            // An unquoted field runs to the delimiter or the end of the line;
            // a stray quote inside it is taken literally.
            const qsizetype start = i;
            while (i < n) {
                const char c = d[i];
                if (c == delim || c == '\n')
                    break;
                if (c == '\r') {
                    if (i + 1 >= n) {
                        if (!eof_)
                            return Step::More;
                        break;
                    }
                    // A CR ends the field only before LF or at the end of the data; any other CR
                    // stays in the field as text.
                    if (d[i + 1] == '\n')
                        break;
                }
                ++i;
                if (i - start > MAX_FIELD_BYTES)
                    return refuse(line, QStringLiteral("a field is longer than 1 MiB.")), Step::Refused;
            }
            if (i >= n && !eof_)
                return Step::More;
            put(d + start, i - start);
        }
        // An empty field gets a span of length 0: a,,b gives (0,1), (1,0) and (1,1).
        spans_.emplace_back(start_offset, decoded_size_ - start_offset);
        if (i < n && d[i] == delim) {
            ++i;
            // The loop runs again even when nothing follows the delimiter, so a line "a," has two
            // fields, the second one empty.
            continue;
        }
        // End of the record: CRLF, LF, or the end of the data.
        if (i < n && d[i] == '\r')
            ++i;
        if (i < n && d[i] == '\n') {
            ++i;
            ++line;
        }
        break;
    }
    const QByteArrayView raw = view_.sliced(pos_, i - pos_);
    if (const qsizetype bad = first_invalid_utf8(raw); bad >= 0) {
        const int bad_line = line_ + int(raw.first(bad).count('\n'));
        return refuse(bad_line, QStringLiteral("the file is not valid UTF-8 text.")), Step::Refused;
    }
    // Only a complete, valid record moves the reader on.
    record_line_ = line_;
    line_ = line;
    pos_ = i;
    views_.clear();
    // Views are made last, when decoded_ no longer moves. They hold until the next parse_record
    // call, which reuses the buffer.
    for (const auto &[offset, size] : spans_)
        views_.emplace_back(decoded_.constData() + offset, size);
    return Step::Record;
}

bool StreamReader::start()
{
    if (device_)
        fill();
    if (failed())
        return false;
    // A byte-order mark is ignored.
    while (view_.size() < 3 && !eof_)
        fill();
    if (view_.startsWith("\xEF\xBB\xBF"))
        pos_ = 3;
    for (;;) {
        bool complete = false;
        // Each round counts again from the start of the line. pos_ has to be read afresh, since
        // fill() moves the window and sets it to 0.
        delimiter_ = sniff_delimiter(view_.sliced(pos_), &complete);
        if (complete || eof_)
            break;
        fill();
        if (failed())
            return false;
    }
    // The header is the first record that is not blank.
    while (true) {
        if (!next()) {
            // No record and no error means that the data held nothing but blank lines, if
            // anything.
            if (!failed())
                refuse(0, QStringLiteral("The file is empty: it has no header line."));
            return false;
        }
        break;
    }
    return true;
}

bool StreamReader::next()
{
    if (failed())
        return false;
    for (;;) {
        const Step step = parse_record();
        if (step == Step::More) {
            // When nothing more can be read, eof_ is set, and parse_record then no longer returns
            // Step::More, so this loop ends.
            fill();
            if (failed())
                return false;
            continue;
        }
        if (step == Step::Refused || step == Step::End)
            return false;
        // A line with only a pair of quotes also parses to one empty field and is skipped like a
        // blank one.
        if (views_.size() == 1 && views_.front().isEmpty())
            continue;  // blank lines carry nothing
        // A record has at least one field, so 0 can only mean that the header has not been read
        // yet.
        if (header_fields_ == 0) {
            header_fields_ = int(views_.size());
            for (const QByteArrayView v : views_)
                header_.append(clean_header_name(v));
            return true;
        }
        // Under a header of three names a row of four fields is refused, while a row of two passes
        // and keeps its count of 2.
        if (int(views_.size()) > header_fields_)
            return refuse(record_line_, QStringLiteral("the row has %1 fields, but the header names only %2.")
                                            .arg(views_.size())
                                            .arg(header_fields_));
        return true;
    }
}

Table::~Table()
{
    wipe();
}

// Moving a QByteArray hands over its heap block, so the moved views still point at the right
// bytes. other is left empty and its destructor has nothing of this table to wipe.
Table::Table(Table &&other) noexcept
    : bytes_(std::move(other.bytes_)), views_(std::move(other.views_)), rows_(std::move(other.rows_)),
      header_(std::move(other.header_)), delimiter_(other.delimiter_)
{
    other.bytes_ = QByteArray();
}

Table &Table::operator=(Table &&other) noexcept
{
    if (this != &other) {
        // The bytes held so far are wiped before they are replaced; the check above keeps a
        // self-assignment from wiping the table's own content.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_ = QByteArray();
        views_ = std::move(other.views_);
        rows_ = std::move(other.rows_);
        header_ = std::move(other.header_);
        delimiter_ = other.delimiter_;
    }
    return *this;
}

void Table::wipe()
{
    wipe_bytes(bytes_);
}

QByteArrayView Table::field(int row, int column) const
{
    return record(row).field(column);
}

RecordView Table::record(int row) const
{
    const Row &r = rows_[std::size_t(row)];
    // The views of all rows lie in one vector: after a first row of 3 fields, the second row has
    // first = 3.
    return RecordView{views_.data() + r.first, r.count, r.line};
}

// Copies each record out of the stream, because its views last only until the next one is read.
// Places are kept as offsets while bytes_ can still move and become views once the last record is
// in.
struct Reader {
    static ReadResult run(StreamReader &in, qsizetype size_hint)
    {
        ReadResult result;
        if (!in.start()) {
            result.error = in.error();
            result.line = in.error_line();
            return result;
        }
        Table &t = result.table;
        t.delimiter_ = in.delimiter();
        t.header_ = in.header();
        std::vector<std::pair<qsizetype, qsizetype>> spans;
        qsizetype size = 0;
        // Decoded text is never longer than its source.
        reserve_wiped(t.bytes_, 0, size_hint);
        while (in.next()) {
            const RecordView rec = in.record();
            Table::Row row;
            row.line = rec.line;
            row.first = spans.size();
            row.count = rec.count;
            for (int c = 0; c < rec.count; ++c) {
                const QByteArrayView f = rec.fields[c];
                // This finds room already there unless the text outgrows size_hint, as when a file
                // grew after it was opened.
                reserve_wiped(t.bytes_, size, size + f.size());
                t.bytes_.resize(std::max(t.bytes_.size(), size + f.size()));
                if (!f.isEmpty())
                    std::memcpy(t.bytes_.data() + size, f.data(), std::size_t(f.size()));
                spans.emplace_back(size, f.size());
                size += f.size();
            }
            t.rows_.push_back(row);
        }
        if (in.failed()) {
            result.error = in.error();
            result.line = in.error_line();
            // Assigning an empty table wipes the rows copied before the error, so a refused file
            // yields no partial result.
            result.table = Table();
            return result;
        }
        t.views_.reserve(spans.size());
        for (const auto &[offset, n] : spans)
            t.views_.emplace_back(t.bytes_.constData() + offset, n);
        result.ok = true;
        return result;
    }
};

ReadResult parse(QByteArrayView data)
{
    // Checked here because data in memory never passes through the size check in fill().
    if (data.size() > MAX_FILE_BYTES) {
        ReadResult r;
        r.error = TOO_LARGE;
        return r;
    }
    StreamReader in(data);
    return Reader::run(in, data.size());
}

ReadResult read_file(const QString &path)
{
    ReadResult r;
    // A FIFO or a device would block the read (or never end): only a
    // regular file is opened, without following a final symbolic link.
    ReadOnlyRegularFile opened(path);
    if (!opened.ok()) {
        r.error = opened.error();
        return r;
    }
    if (opened.size() > MAX_FILE_BYTES) {
        r.error = TOO_LARGE;
        return r;
    }
    QFile f;
    // Unbuffered: no copy of the file's passwords stays in QFile's buffer.
    const int fd = opened.release();
    if (!f.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        r.error = QStringLiteral("The file cannot be read.");
        return r;
    }
    StreamReader in(f);
    return Reader::run(in, opened.size());
}

void append_row(QByteArray &out, const std::vector<QByteArrayView> &fields, char delimiter)
{
    bool first = true;
    for (const QByteArrayView f : fields) {
        if (!first)
            out.append(delimiter);
        first = false;
        // A space or tab at either end forces quotes, since a program that trims unquoted fields
        // would lose it.
        bool quote = !f.isEmpty() && (f.front() == ' ' || f.back() == ' ' || f.front() == '\t' || f.back() == '\t');
        for (qsizetype k = 0; !quote && k < f.size(); ++k) {
            const char c = f[k];
            quote = c == delimiter || c == '"' || c == '\n' || c == '\r';
        }
        if (!quote) {
            out.append(f);
            continue;
        }
        out.append('"');
        // Quotes inside are doubled, as parse_record expects: a"b is written as "a""b".
        for (const char c : f) {
            if (c == '"')
                out.append('"');
            out.append(c);
        }
        out.append('"');
    }
    out.append('\n');
}

} // namespace kestrune::csv
