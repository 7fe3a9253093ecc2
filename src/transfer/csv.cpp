#include "transfer/csv.h"

#include "core/regular_file.h"
#include "core/secure_wipe.h"

#include <QFile>

#include <unistd.h>
#include <utility>

namespace kestrune::csv {

Table::~Table()
{
    wipe();
}

Table::Table(Table &&other) noexcept
    : bytes_(std::move(other.bytes_)), spans_(std::move(other.spans_)), rows_(std::move(other.rows_)),
      header_(std::move(other.header_)), delimiter_(other.delimiter_)
{
    other.bytes_ = QByteArray();
}

Table &Table::operator=(Table &&other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_ = QByteArray();
        spans_ = std::move(other.spans_);
        rows_ = std::move(other.rows_);
        header_ = std::move(other.header_);
        delimiter_ = other.delimiter_;
    }
    return *this;
}

void Table::wipe()
{
    if (!bytes_.isEmpty() && bytes_.isDetached())
        secure_wipe(bytes_.data(), std::size_t(bytes_.size()));
    bytes_ = QByteArray();
}

QByteArrayView Table::field(int row, int column) const
{
    const Row &r = rows_[std::size_t(row)];
    if (column < 0 || column >= r.count)
        return QByteArrayView("", 0);
    const Span &s = spans_[r.first + std::size_t(column)];
    return QByteArrayView(bytes_.constData() + s.offset, s.size);
}

namespace {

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
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return i;
        }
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

int line_at(QByteArrayView data, qsizetype offset)
{
    int line = 1;
    for (qsizetype i = 0; i < offset && i < data.size(); ++i) {
        if (data[i] == '\n')
            ++line;
    }
    return line;
}

// The delimiter that occurs most often outside quotes in the first line;
// comma when none does (a one-column file) or on a tie.
char sniff_delimiter(QByteArrayView data)
{
    int comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (const char c : data) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted && c == ',')
            ++comma;
        else if (!quoted && c == ';')
            ++semicolon;
        else if (!quoted && c == '\t')
            ++tab;
    }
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
    return name.trimmed();
}

ReadResult refuse(int line, const QString &message)
{
    ReadResult r;
    r.ok = false;
    r.line = line;
    r.error = line > 0 ? QStringLiteral("Line %1: %2").arg(line).arg(message) : message;
    return r;
}

} // namespace

struct Reader {
    static ReadResult run(QByteArrayView data);
};

ReadResult Reader::run(QByteArrayView data)
{
    if (data.size() > MAX_FILE_BYTES)
        return refuse(0, QStringLiteral("The file is larger than 64 MiB."));
    if (data.startsWith("\xEF\xBB\xBF"))
        data = data.sliced(3);
    if (const qsizetype bad = first_invalid_utf8(data); bad >= 0)
        return refuse(line_at(data, bad), QStringLiteral("the file is not valid UTF-8 text."));

    ReadResult result;
    Table &t = result.table;
    t.delimiter_ = sniff_delimiter(data);
    const char delim = t.delimiter_;
    // Decoded text is never longer than its source.
    t.bytes_.reserve(data.size());

    const qsizetype n = data.size();
    qsizetype i = 0;
    int line = 1;
    bool have_header = false;
    int header_fields = 0;
    std::vector<Table::Span> fields;  // of the record being read
    while (i < n) {
        const int record_line = line;
        fields.clear();
        bool record_done = false;
        while (!record_done) {
            Table::Span span;
            span.offset = t.bytes_.size();
            if (i < n && data[i] == '"') {
                const int quote_line = line;
                ++i;
                bool closed = false;
                while (i < n) {
                    const char c = data[i];
                    if (c == '"') {
                        if (i + 1 < n && data[i + 1] == '"') {
                            t.bytes_.append('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (c == '\n')
                        ++line;
                    t.bytes_.append(c);
                    ++i;
                    if (t.bytes_.size() - span.offset > MAX_FIELD_BYTES)
                        return refuse(quote_line, QStringLiteral("a field is longer than 1 MiB."));
                }
                if (!closed)
                    return refuse(quote_line, QStringLiteral("a quoted field is never closed."));
                // After the closing quote only a delimiter or the end of the line may follow.
                if (i < n && data[i] != delim && data[i] != '\n' && !(data[i] == '\r' && i + 1 < n && data[i + 1] == '\n')
                    && !(data[i] == '\r' && i + 1 == n))
                    return refuse(line, QStringLiteral("text follows a closing quote; quotes inside a field must be doubled."));
            } else {
                // An unquoted field runs to the delimiter or the end of the line;
                // a stray quote inside it is taken literally.
                const qsizetype start = i;
                while (i < n) {
                    const char c = data[i];
                    if (c == delim || c == '\n' || (c == '\r' && (i + 1 == n || data[i + 1] == '\n')))
                        break;
                    ++i;
                }
                if (i - start > MAX_FIELD_BYTES)
                    return refuse(line, QStringLiteral("a field is longer than 1 MiB."));
                t.bytes_.append(data.sliced(start, i - start));
            }
            span.size = t.bytes_.size() - span.offset;
            fields.push_back(span);
            if (i < n && data[i] == delim) {
                ++i;
                continue;
            }
            // End of the record: CRLF, LF, or the end of the data.
            if (i < n && data[i] == '\r')
                ++i;
            if (i < n && data[i] == '\n') {
                ++i;
                ++line;
            }
            record_done = true;
        }
        const bool blank = fields.size() == 1 && fields.front().size == 0;
        if (blank)
            continue;  // blank lines carry nothing
        if (!have_header) {
            have_header = true;
            header_fields = int(fields.size());
            for (const Table::Span &s : fields)
                t.header_.append(clean_header_name(QByteArrayView(t.bytes_.constData() + s.offset, s.size)));
            continue;
        }
        if (int(fields.size()) > header_fields)
            return refuse(record_line, QStringLiteral("the row has %1 fields, but the header names only %2.")
                                           .arg(fields.size())
                                           .arg(header_fields));
        Table::Row row;
        row.line = record_line;
        row.first = t.spans_.size();
        row.count = int(fields.size());
        t.spans_.insert(t.spans_.end(), fields.begin(), fields.end());
        t.rows_.push_back(row);
    }
    if (!have_header)
        return refuse(0, QStringLiteral("The file is empty: it has no header line."));
    result.ok = true;
    return result;
}

ReadResult parse(QByteArrayView data)
{
    return Reader::run(data);
}

ReadResult read_file(const QString &path)
{
    // A FIFO or a device would block the read (or never end): only a
    // regular file is opened, without following a final symbolic link.
    ReadOnlyRegularFile opened(path);
    if (!opened.ok())
        return refuse(0, opened.error());
    if (opened.size() > MAX_FILE_BYTES)
        return refuse(0, QStringLiteral("The file is larger than 64 MiB."));
    QFile f;
    // Unbuffered: no copy of the file's passwords stays in QFile's buffer.
    const int fd = opened.release();
    if (!f.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(0, QStringLiteral("The file cannot be read."));
    }
    // One byte more than the limit tells a file that grew since it was looked at.
    QByteArray data = f.read(MAX_FILE_BYTES + 1);
    ReadResult r = data.size() > MAX_FILE_BYTES ? refuse(0, QStringLiteral("The file is larger than 64 MiB."))
                                                : parse(data);
    if (!data.isEmpty())
        secure_wipe(data.data(), std::size_t(data.size()));
    return r;
}

void append_row(QByteArray &out, const std::vector<QByteArrayView> &fields, char delimiter)
{
    bool first = true;
    for (const QByteArrayView f : fields) {
        if (!first)
            out.append(delimiter);
        first = false;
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
