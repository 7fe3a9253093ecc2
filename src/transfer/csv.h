#pragma once
// RFC 4180 CSV, read and written without Qt's locale or any other library:
// quoted fields with embedded delimiters, doubled quotes and line breaks,
// CRLF or LF, a UTF-8 byte-order mark ignored, the delimiter found from the
// header line. Every refusal names the line it was found on.
//
// The decoded fields live in one buffer (which the table wipes when it goes:
// an import file is full of passwords) and are handed out as views into it.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <vector>

namespace kestrune::csv {

inline constexpr qsizetype MAX_FILE_BYTES = qsizetype(64) * 1024 * 1024;
inline constexpr qsizetype MAX_FIELD_BYTES = qsizetype(1024) * 1024;

class Table {
public:
    Table() = default;
    ~Table();
    Table(Table &&other) noexcept;
    Table &operator=(Table &&other) noexcept;
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    char delimiter() const { return delimiter_; }
    // The header's names with surrounding spaces and quotes removed.
    const QStringList &header() const { return header_; }
    int column_count() const { return int(header_.size()); }
    // Data rows, blank lines left out.
    int row_count() const { return int(rows_.size()); }
    // Line of the file on which the data row begins (the header is line 1).
    int line_of(int row) const { return rows_[std::size_t(row)].line; }
    // A row may have fewer fields than the header: the missing ones are empty.
    QByteArrayView field(int row, int column) const;
    QString text(int row, int column) const { return QString::fromUtf8(field(row, column)); }

private:
    friend struct Reader;
    struct Span {
        qsizetype offset = 0;
        qsizetype size = 0;
    };
    struct Row {
        int line = 0;
        std::size_t first = 0;  // index of its first span
        int count = 0;
    };
    void wipe();

    QByteArray bytes_;  // the decoded fields, back to back
    std::vector<Span> spans_;
    std::vector<Row> rows_;
    QStringList header_;
    char delimiter_ = ',';
};

struct ReadResult {
    bool ok = false;
    QString error;  // plain words, naming the line
    int line = 0;   // line of the refusal (0 when it concerns the whole file)
    Table table;
};

// Parses a whole file's bytes. Refuses bytes that are not UTF-8, an
// unterminated quote, a row with more fields than the header, a field over
// MAX_FIELD_BYTES, more than MAX_FILE_BYTES and a file without a header.
// data is left as it was; the caller wipes it.
ReadResult parse(QByteArrayView data);

// Reads and parses a file (refused before reading when larger than
// MAX_FILE_BYTES); the bytes read are wiped once parsed.
ReadResult read_file(const QString &path);

// The line of header and the lines of data written: each field quoted when
// it holds the delimiter, a quote, a line break or leading or trailing
// space; quotes doubled; every line ended by LF.
void append_row(QByteArray &out, const std::vector<QByteArrayView> &fields, char delimiter = ',');

} // namespace kestrune::csv
