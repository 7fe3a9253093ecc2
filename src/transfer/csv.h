#pragma once
// RFC 4180 CSV, read and written without Qt's locale or any other library:
// quoted fields with embedded delimiters, doubled quotes and line breaks,
// CRLF or LF, a UTF-8 byte-order mark ignored, the delimiter found from the
// header line. Every refusal names the line it was found on. Line breaks
// inside a field come out as LF, whether the file wrote CRLF, CR or LF.
//
// The reader streams: a file is read in chunks and handed out one record at
// a time, so a large import never holds more than a record's worth of the
// file. Its buffers are wiped when it goes (an import file is full of
// passwords). A Table holds every record of a small text at once.
#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <vector>

class QIODevice;

namespace kestrune::csv {

inline constexpr qsizetype MAX_FILE_BYTES = qsizetype(64) * 1024 * 1024;
inline constexpr qsizetype MAX_FIELD_BYTES = qsizetype(1024) * 1024;

// One data record: views into the reader's (or table's) buffer, valid until
// the next record is read. A record may have fewer fields than the header:
// the missing ones read as empty.
struct RecordView {
    const QByteArrayView *fields = nullptr;
    int count = 0;
    int line = 0;  // line of the file on which the record begins (the header is line 1)
    QByteArrayView field(int column) const
    {
        return column >= 0 && column < count ? fields[column] : QByteArrayView("", 0);
    }
    QString text(int column) const { return QString::fromUtf8(field(column)); }
};

class StreamReader {
public:
    // Reads from an open device (not owned) in chunks.
    explicit StreamReader(QIODevice &device);
    // Reads bytes the caller keeps alive while reading.
    explicit StreamReader(QByteArrayView data);
    ~StreamReader();
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;

    // Reads the header line; false on a refusal (error() says why).
    bool start();
    // The next data record, blank lines skipped; false at the end of the
    // data or on a refusal (then failed() is true).
    bool next();
    RecordView record() const { return RecordView{views_.data(), int(views_.size()), record_line_}; }

    char delimiter() const { return delimiter_; }
    // The header's names with surrounding spaces and quotes removed.
    const QStringList &header() const { return header_; }
    bool failed() const { return !error_.isEmpty(); }
    QString error() const { return error_; }
    int error_line() const { return error_line_; }
    // Bytes of the source consumed so far, for progress.
    qint64 bytes_read() const { return consumed_ + pos_; }
    // SHA-256 of every byte of the source; complete once next() has
    // returned false without a refusal.
    QByteArray fingerprint() const;

private:
    enum class Step { Record, More, Refused, End };
    Step parse_record();
    bool fill();  // reads more of the device; false at its end
    bool refuse(int line, const QString &message);
    void put(const char *p, qsizetype n);

    QIODevice *device_ = nullptr;
    QByteArray own_;          // the device's unconsumed bytes
    QByteArrayView view_;     // what is being parsed: own_, or the caller's data
    qsizetype pos_ = 0;       // start of the next record in view_
    qint64 consumed_ = 0;     // bytes dropped from the front of own_
    bool eof_ = false;
    int line_ = 1;            // line at pos_
    QByteArray decoded_;      // the fields of the current record, back to back
    qsizetype decoded_size_ = 0;
    std::vector<std::pair<qsizetype, qsizetype>> spans_;
    std::vector<QByteArrayView> views_;
    int record_line_ = 0;
    int header_fields_ = 0;
    QStringList header_;
    char delimiter_ = ',';
    QString error_;
    int error_line_ = 0;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    qint64 total_ = 0;  // bytes read from the source
};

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
    RecordView record(int row) const;

private:
    friend struct Reader;
    struct Row {
        int line = 0;
        std::size_t first = 0;  // index of its first view
        int count = 0;
    };
    void wipe();

    QByteArray bytes_;  // the decoded fields, back to back
    std::vector<QByteArrayView> views_;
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

// Parses a whole text. Refuses bytes that are not UTF-8, an unterminated
// quote, a row with more fields than the header, a field over
// MAX_FIELD_BYTES, more than MAX_FILE_BYTES and a text without a header.
// data is left as it was; the caller wipes it.
ReadResult parse(QByteArrayView data);

// Reads and parses a file (refused before reading when larger than
// MAX_FILE_BYTES).
ReadResult read_file(const QString &path);

// The line of header and the lines of data written: each field quoted when
// it holds the delimiter, a quote, a line break or leading or trailing
// space; quotes doubled; every line ended by LF.
void append_row(QByteArray &out, const std::vector<QByteArrayView> &fields, char delimiter = ',');

} // namespace kestrune::csv
