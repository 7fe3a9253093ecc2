// The CSV reader and writer on their own: what RFC 4180 allows, what is
// refused (with its line), and that written rows read back unchanged.
#include "support/test_env.h"
#include "transfer/csv.h"

#include <QStringList>

using namespace kestrune;

namespace {

// Every data row as its fields, joined by '|' (rows by '\n').
QString dump(const csv::Table &t)
{
    // Fields are joined without escaping, so a '|' or line break inside a field looks like a
    // separator here; the expected strings are written with that in mind.
    QStringList rows;
    for (int r = 0; r < t.row_count(); ++r) {
        QStringList f;
        for (int c = 0; c < t.column_count(); ++c)
            f << t.text(r, c);
        rows << f.join(QLatin1Char('|'));
    }
    return rows.join(QLatin1Char('\n'));
}

} // namespace

// The slots reads() and refuses() run once for each row of their _data() tables. The remaining
// slots cover the size limits and the writer, whose output goes back through the same parser.
class TestCsv : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QList<int>>("lines");
        QTest::addColumn<QString>("delimiter");
        QTest::newRow("plain LF") << QByteArray("a,b\n1,2\n3,4\n") << QStringList{"a", "b"} << QStringLiteral("1|2\n3|4")
                                  << QList<int>{2, 3} << QStringLiteral(",");
        QTest::newRow("CRLF, no final line end") << QByteArray("a,b\r\n1,2\r\n3,4") << QStringList{"a", "b"}
                                                 << QStringLiteral("1|2\n3|4") << QList<int>{2, 3} << QStringLiteral(",");
        // Header names lose the byte order mark, the quotes of either kind and the spaces inside
        // them. Data fields keep their spaces, as the row on blank lines below shows.
        QTest::newRow("BOM and quoted header names")
            << QByteArray("\xEF\xBB\xBF\" Name \",' url '\nx,y\n") << QStringList{"Name", "url"} << QStringLiteral("x|y")
            << QList<int>{2} << QStringLiteral(",");
        QTest::newRow("quoted delimiter, doubled quotes, line break")
            << QByteArray("a,b\n\"x, y\",\"say \"\"hi\"\"\"\n\"two\nlines\",z\nlast,row\n") << QStringList{"a", "b"}
            << QStringLiteral("x, y|say \"hi\"\ntwo\nlines|z\nlast|row") << QList<int>{2, 3, 5} << QStringLiteral(",");
        QTest::newRow("CRLF and a lone CR inside a quoted field become LF")
            << QByteArray("a\r\n\"1\r\n2\r3\"\r\nx\n") << QStringList{"a"} << QStringLiteral("1\n2\n3\nx") << QList<int>{2, 4}
            << QStringLiteral(",");
        QTest::newRow("semicolon") << QByteArray("a;b;c\n1;\"2;3\";4\n") << QStringList{"a", "b", "c"} << QStringLiteral("1|2;3|4")
                                   << QList<int>{2} << QStringLiteral(";");
        // Once the tab is the delimiter, the comma in "1,5" is plain text and needs no quotes.
        QTest::newRow("tab") << QByteArray("a\tb\n1,5\t2\n") << QStringList{"a", "b"} << QStringLiteral("1,5|2") << QList<int>{2}
                             << QStringLiteral("\t");
        QTest::newRow("blank lines skipped, short rows padded, spaces kept")
            << QByteArray("a,b,c\n\n 1 ,2\n\r\n,,\n") << QStringList{"a", "b", "c"} << QStringLiteral(" 1 |2|\n||")
            << QList<int>{3, 5} << QStringLiteral(",");
        QTest::newRow("stray quote inside an unquoted field is literal")
            << QByteArray("a,b\n5\" disk,x\n") << QStringList{"a", "b"} << QStringLiteral("5\" disk|x") << QList<int>{2} << QStringLiteral(",");
        QTest::newRow("non-ASCII and emoji") << QByteArray("name\nÉmile 🔑 Ωμέγα\n") << QStringList{"name"}
                                             << QString::fromUtf8("Émile 🔑 Ωμέγα") << QList<int>{2} << QStringLiteral(",");
        // No rows and a single row with one empty field would both dump as an empty string; the
        // empty list of lines tells them apart.
        QTest::newRow("header only") << QByteArray("a,b\n") << QStringList{"a", "b"} << QStringLiteral("") << QList<int>{} << QStringLiteral(",");
    }
    void reads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, header);
        QFETCH(QString, rows);
        QFETCH(QList<int>, lines);
        QFETCH(QString, delimiter);
        const csv::ReadResult r = csv::parse(text);
        // Checked first so that a refused input prints the parser's own message instead of a
        // confusing mismatch further down.
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.table.header(), header);
        QCOMPARE(dump(r.table), rows);
        QCOMPARE(QString(QLatin1Char(r.table.delimiter())), delimiter);
        QList<int> seen;
        for (int i = 0; i < r.table.row_count(); ++i)
            seen << r.table.line_of(i);
        QCOMPARE(seen, lines);
    }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("words");
        // The byte C3 opens a two-byte sequence, but 28 is no continuation byte. The reported line
        // is the one holding the bad bytes.
        QTest::newRow("invalid UTF-8") << QByteArray("a,b\n1,2\nx,\xC3\x28\n") << 3 << QStringLiteral("not valid UTF-8");
        // C0 AF is a two-byte spelling of '/', which UTF-8 allows in its one-byte form alone.
        QTest::newRow("overlong UTF-8") << QByteArray("a\n\xC0\xAF\n") << 2 << QStringLiteral("not valid UTF-8");
        QTest::newRow("UTF-16 surrogate in UTF-8") << QByteArray("a\nok\n\xED\xA0\x80\n") << 3 << QStringLiteral("not valid UTF-8");
        QTest::newRow("unterminated quote names its opening line")
            << QByteArray("a,b\n1,2\n\"open,3\n4,5\n") << 3 << QStringLiteral("never closed");
        // Too many fields are an error, whereas the missing ones of a short row are filled with
        // empty fields.
        QTest::newRow("too many fields") << QByteArray("a,b\n1,2\n1,2,3\n") << 3 << QStringLiteral("3 fields");
        QTest::newRow("text after a closing quote") << QByteArray("a\n\"x\"y\n") << 2 << QStringLiteral("closing quote");
        // One byte over the limit, once without and once with quotes, so the limit is checked for
        // both ways of writing a field.
        QByteArray big = "a,b\n1,2\n3,";
        big.append(QByteArray(int(csv::MAX_FIELD_BYTES) + 1, 'x'));
        QTest::newRow("unquoted field over 1 MiB") << big << 3 << QStringLiteral("longer than 1 MiB");
        QByteArray bigq = "a\n\"";
        bigq.append(QByteArray(int(csv::MAX_FIELD_BYTES) + 1, 'x'));
        bigq.append("\"\n");
        QTest::newRow("quoted field over 1 MiB") << bigq << 2 << QStringLiteral("longer than 1 MiB");
        QTest::newRow("empty") << QByteArray("\n\n") << 0 << QStringLiteral("no header");
    }
    void refuses()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QString, words);
        const csv::ReadResult r = csv::parse(text);
        QVERIFY(!r.ok);
        QCOMPARE(r.line, line);
        QVERIFY2(r.error.contains(words), qPrintable(r.error));
        if (line > 0)
            QVERIFY2(r.error.startsWith(QStringLiteral("Line %1:").arg(line)), qPrintable(r.error));
    }

    // The counterpart of the two oversized rows in refuses_data(): the limit itself is still
    // allowed, also when the text ends without a line end.
    void a_field_of_exactly_1_mib_is_accepted()
    {
        QByteArray text = "a\n";
        text.append(QByteArray(int(csv::MAX_FIELD_BYTES), 'x'));
        const csv::ReadResult r = csv::parse(text);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.table.field(0, 0).size(), csv::MAX_FIELD_BYTES);
    }

    void file_over_64_mib_is_refused_before_reading()
    {
        const QString path = test::make_temp_dir("csv") + "/big.csv";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Growing the file with resize() gets it one byte past the limit without writing 64 MiB of
        // data.
        QVERIFY(f.resize(csv::MAX_FILE_BYTES + 1));
        f.close();
        const csv::ReadResult r = csv::read_file(path);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains("64 MiB"), qPrintable(r.error));
    }

    void written_rows_read_back_unchanged()
    {
        const std::vector<QByteArray> fields = {"plain",   "with,comma", "say \"hi\"", "two\nlines", "cr\r\nlf",
                                                " spaced ", "",           "tab\tin",    "Ω 🔑",       "\"",
                                                "trailing\t"};
        // The views point into the byte arrays of fields, which must stay alive and unchanged
        // while they are used.
        std::vector<QByteArrayView> views(fields.begin(), fields.end());
        QByteArray out;
        csv::append_row(out, views);
        // The same row again shows that append_row() adds to what the buffer holds and ends each
        // row itself.
        csv::append_row(out, views);
        QVERIFY(out.endsWith('\n'));
        QVERIFY(!out.contains("\r\n\""));  // line ends are LF; the CRLF inside stays quoted
        // A header line of the same width in front, then read back.
        QByteArray text;
        // The parser takes the first record as the header and refuses rows wider than it, so the
        // header needs one name for each field: c0, c1 and so on.
        std::vector<QByteArray> names;
        for (std::size_t i = 0; i < fields.size(); ++i)
            names.push_back("c" + QByteArray::number(qulonglong(i)));
        csv::append_row(text, std::vector<QByteArrayView>(names.begin(), names.end()));
        text.append(out);
        const csv::ReadResult r = csv::parse(text);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.table.row_count(), 2);
        for (int row = 0; row < 2; ++row) {
            for (std::size_t c = 0; c < fields.size(); ++c) {
                QByteArray expected = fields[c];
                expected.replace("\r\n", "\n");  // line ends inside a field read back as LF
                QCOMPARE(r.table.field(row, int(c)).toByteArray(), expected);
            }
        }
        // Only what needs quoting is quoted.
        QVERIFY(out.startsWith("plain,\"with,comma\",\"say \"\"hi\"\"\",\"two\nlines\""));
    }
};

KESTRUNE_TEST_MAIN(TestCsv)

#include "test_csv.moc"
