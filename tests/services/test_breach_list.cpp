// Look-ups in a generated breached-password list: hits at the first and the
// last line and throughout, misses between lines and beyond both ends, in
// every layout the published files come in; files that are not such a list.
#include "services/breach_list.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

using kestrune::BreachList;
using kestrune::BreachListError;
using Digest = BreachList::Digest;

namespace {

// The defaults give uppercase hex, LF line ends and a final line end. Tests also fill it by
// position as Layout{crlf, lowercase, final_newline}, so the order of the fields matters.
struct Layout {
    bool crlf = false;
    bool lowercase = false;
    bool final_newline = true;
};

using Entries = std::vector<std::pair<Digest, quint64>>;

// Expects the 20 raw bytes of a SHA-1, not its hex form; the length is the caller's duty, which is
// why not_a_sorted_list tests it first.
Digest digest_of(const QByteArray &sha1)
{
    Digest d{};
    std::copy(sha1.begin(), sha1.end(), d.begin());
    return d;
}

// n sorted entries: the SHA-1 (from Qt's own implementation) of "pw-<i>",
// with counts of one to seven digits.
Entries make_entries(int n)
{
    Entries out;
    for (int i = 0; i < n; ++i) {
        const QByteArray h = QCryptographicHash::hash("pw-" + QByteArray::number(i), QCryptographicHash::Sha1);
        // Counts run from 1 to 9999999 and are never 0, which is the answer for a miss. For i = 0
        // this gives 1, for i = 1 it gives 7920, and for i = 1300 it wraps: 10294700 % 9999999 + 1
        // = 294702.
        out.emplace_back(digest_of(h), quint64(i) * 7919 % 9999999 + 1);
    }
    // Pairs compare by digest first, which is the order a list needs. From here on index order
    // equals line order, and the tests build on that.
    std::sort(out.begin(), out.end());
    return out;
}

QByteArray line_of(const Digest &d, quint64 count, const Layout &layout)
{
    QByteArray hex = QByteArray(reinterpret_cast<const char *>(d.data()), int(d.size())).toHex();
    if (!layout.lowercase)
        hex = hex.toUpper();
    return hex + ':' + QByteArray::number(count);
}

QByteArray text_of(const Entries &entries, const Layout &layout)
{
    QByteArray text;
    const QByteArray end = layout.crlf ? "\r\n" : "\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += line_of(entries[i].first, entries[i].second, layout);
        if (i + 1 < entries.size() || layout.final_newline)
            text += end;
    }
    return text;
}

// Each call makes a new file, so no row sees the content of another. A failure ends the run
// through qFatal because QVERIFY returns without a value, which a function with a result cannot
// do.
QString write_file(const QByteArray &content)
{
    static int n = 0;
    const QString path = QDir(kestrune::test::temp_root()).filePath(QStringLiteral("list-%1.txt").arg(++n));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The digest one below d (big-endian), or d itself at zero.
Digest minus_one(Digest d)
{
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
        // Subtracts with borrow from the last byte up. The test sees the value before the
        // decrement: a byte that was 0 has become FF and borrows from the one before it, so an
        // ending of 01 00 turns into 00 FF. An all-zero digest borrows past the front and leaves
        // the loop.
        if ((*it)-- != 0)
            return d;
    }
    return Digest{};
}

Digest filled(unsigned char byte)
{
    Digest d;
    d.fill(byte);
    return d;
}

} // namespace

class TestBreachList : public QObject {
    Q_OBJECT

private slots:
    void lookups_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("crlf");
        QTest::addColumn<bool>("lowercase");
        QTest::addColumn<bool>("final_newline");
        for (int n : {1, 2, 3, 40, 6000}) {
            QTest::addRow("%d lines, LF", n) << n << false << false << true;
            QTest::addRow("%d lines, CRLF", n) << n << true << false << true;
            QTest::addRow("%d lines, lowercase, no final line end", n) << n << false << true << false;
            QTest::addRow("%d lines, CRLF, no final line end", n) << n << true << false << false;
        }
    }
    void lookups()
    {
        QFETCH(int, lines);
        QFETCH(bool, crlf);
        QFETCH(bool, lowercase);
        QFETCH(bool, final_newline);
        const Entries entries = make_entries(lines);
        BreachList list(write_file(text_of(entries, Layout{crlf, lowercase, final_newline})));

        QCOMPARE(list.count(entries.front().first), entries.front().second);
        QCOMPARE(list.count(entries.back().first), entries.back().second);
        QCOMPARE(list.count(filled(0x00)), quint64(0));
        QCOMPARE(list.count(filled(0xFF)), quint64(0));
        // At 6000 entries the step is 20, giving 300 samples; at 40 the division yields 0, which
        // max raises to 1 so that the loop advances.
        const std::size_t step = std::max<std::size_t>(1, entries.size() / 300);
        for (std::size_t i = 0; i < entries.size(); i += step) {
            QCOMPARE(list.count(entries[i].first), entries[i].second);
            // Just below a listed hash and above the one before: a miss.
            const Digest between = minus_one(entries[i].first);
            // If two listed digests were direct neighbours, the value one below would itself be a
            // hit, so that case is left out. For i = 0 there is no predecessor and the digest lies
            // below the first line.
            if (i == 0 || between != entries[i - 1].first)
                QCOMPARE(list.count(between), quint64(0));
        }
        // Every line once, in a file small enough to walk it all.
        if (entries.size() <= 40) {
            for (const auto &[digest, count] : entries)
                QCOMPARE(list.count(digest), count);
        }
    }

    void passwords_are_looked_up_by_their_sha1()
    {
        // Published digests (FIPS 180-2) placed among generated lines.
        QList<QPair<QByteArray, QByteArray>> vectors;
        for (const QByteArray &line : kestrune::test::read_file(kestrune::test::data_file("breach/sha1-vectors.txt")).split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QList<QByteArray> parts = line.split('\t');
            QCOMPARE(parts.size(), 2);
            vectors.append({parts[0], parts[1]});
        }
        // Without a fixed number, a data file that parsed to nothing would let the loops below
        // pass untested.
        QCOMPARE(vectors.size(), 3);
        Entries entries = make_entries(500);
        // The counts 1000, 1001 and 1002 differ, so a look-up that landed on another vector would
        // show.
        for (int i = 0; i < vectors.size(); ++i)
            entries.emplace_back(digest_of(QByteArray::fromHex(vectors[i].second)), quint64(1000 + i));
        std::sort(entries.begin(), entries.end());
        BreachList list(write_file(text_of(entries, Layout{})));
        for (int i = 0; i < vectors.size(); ++i) {
            QCOMPARE(list.count_for_password(vectors[i].first), quint64(1000 + i));
            QCOMPARE(BreachList::sha1(vectors[i].first), digest_of(QByteArray::fromHex(vectors[i].second)));
        }
        QCOMPARE(list.count_for_password("abd"), quint64(0));
    }

    void not_a_sorted_list_data()
    {
        QTest::addColumn<QByteArray>("content");
        // True where the file is empty, its first or last line is malformed, or those two are in
        // the wrong order: the constructor must refuse these. False where both ends are sound and
        // the fault lies between them, so that opening succeeds and a look-up has to find it.
        QTest::addColumn<bool>("fails_on_open");  // else on a look-up
        const Entries entries = make_entries(6000);
        const QByteArray a = line_of(entries[0].first, 5, {});
        const QByteArray b = line_of(entries[1].first, 6, {});
        const QByteArray c = line_of(entries[2].first, 7, {});
        const QByteArray d = line_of(entries[3].first, 8, {});

        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("text") << QByteArray("hello, world\nthis is not a list\n") << true;
        QTest::newRow("short hash") << QByteArray(a).remove(0, 1) + "\n" << true;
        // The first 41 characters are the 40 hex digits and the colon, so the count is empty here.
        // The row with 30 nines uses the same prefix with a number far beyond 64 bits.
        QTest::newRow("no count") << a.left(41) + "\n" << true;
        QTest::newRow("letters in the count") << a + "x\n" << true;
        QTest::newRow("count too long") << a.left(41) + QByteArray(30, '9') + "\n" << true;
        QTest::newRow("first above last") << c + "\n" + b + "\n" + a + "\n" << true;
        QTest::newRow("a bad line inside") << a + "\nnot a line\n" + c + "\n" << false;
        QTest::newRow("a blank line inside") << a + "\n\n" + c + "\n" << false;
        // A CR without an LF does not end a line, so b and c run together as one bad line.
        QTest::newRow("a lone CR inside") << a + "\n" + b + "\r" + c + "\n" + d + "\n" << false;

        // Sorted at both ends, but the middle of a long file out of order.
        Entries shuffled = entries;
        for (std::size_t i = 2500; i < 3500; ++i)
            shuffled[i].first = filled(0xFF);
        // This digest ends in FE and lies just below the all-FF middle block, so the middle is
        // above the last line while the first and last lines are still in order.
        shuffled.back().first = minus_one(filled(0xFF));
        std::sort(shuffled.end() - 1, shuffled.end());
        QTest::newRow("middle above the last line") << text_of(shuffled, {}) << false;
        for (std::size_t i = 2500; i < 3500; ++i)
            shuffled[i].first = filled(0x00);
        QTest::newRow("middle below the first line") << text_of(shuffled, {}) << false;
    }
    void not_a_sorted_list()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, fails_on_open);
        const QString path = write_file(content);
        if (fails_on_open) {
            QVERIFY_THROWS_EXCEPTION(BreachListError, BreachList{path});
            return;
        }
        BreachList list(path);
        // Each line's own hash, and a miss: some look-up meets the fault.
        bool thrown = false;
        for (const QByteArray &line : content.split('\n')) {
            if (line.size() < 40)
                continue;
            // fromHex skips characters that are not hex digits, so ordinary text decodes to fewer
            // than 20 bytes and is passed over.
            const QByteArray raw = QByteArray::fromHex(line.left(40));
            if (raw.size() != 20)
                continue;
            try {
                // The returned counts do not matter, only whether a look-up throws. The try sits
                // inside the loop, so an exception for one line does not keep the others from
                // being looked up.
                list.count(digest_of(raw));
                list.count(minus_one(digest_of(raw)));
            } catch (const BreachListError &) {
                thrown = true;
            }
        }
        QVERIFY(thrown);
    }

    // One line out of place, anywhere: the whole-file check names it, and a
    // sound file passes (and is remembered until it changes).
    void one_misplaced_line_data()
    {
        QTest::addColumn<int>("from");  // index of the line moved
        QTest::addColumn<int>("to");    // where it is put
        // A line moved down breaks the order where it lands, so line to + 1 is named: 4100 gives
        // 4101. A line moved up is larger than its new successor, and the successor is named: 20
        // gives 22.
        QTest::addColumn<int>("line");  // the line the check names (1-based)
        QTest::newRow("two neighbours swapped at the start") << 1 << 2 << 3;
        QTest::newRow("one line moved down in the middle") << 1800 << 4100 << 4101;
        QTest::newRow("one line moved up") << 5000 << 20 << 22;
        QTest::newRow("the second last line last") << 5998 << 5999 << 6000;
    }
    void one_misplaced_line()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, line);
        Entries entries = make_entries(6000);
        // Copied by value, as erase would invalidate a reference. The insert position counts in
        // the shortened list, so the line ends up exactly at index to.
        const auto moved = entries[std::size_t(from)];
        entries.erase(entries.begin() + from);
        entries.insert(entries.begin() + to, moved);
        // Constructed outside the try: the first line is still below the last in every row, so
        // opening must succeed and only the whole-file check may fail.
        BreachList list(write_file(text_of(entries, Layout{true, false, true})));
        try {
            list.check_whole_file();
            QFAIL("an unsorted list passed");
        } catch (const BreachListError &e) {
            const QString what = QString::fromUtf8(e.what());
            QVERIFY2(what.contains(QStringLiteral("not sorted")) && what.contains(QStringLiteral("line %1;").arg(line)),
                     e.what());
        }
        BreachList sound(write_file(text_of(make_entries(6000), Layout{})));
        QVERIFY(sound.check_whole_file());
        QVERIFY(sound.check_whole_file());
    }

    // A line out of place where the search probes it is refused at once,
    // whichever password is looked up.
    void a_probed_line_out_of_place()
    {
        Entries entries = make_entries(6000);
        QByteArray text = text_of(entries, Layout{});
        // The line that the first probe lands on (the one after the middle
        // offset), swapped with its successor.
        const qsizetype mid = text.indexOf('\n', text.size() / 2 - 1) + 1;
        const qsizetype next = text.indexOf('\n', mid) + 1;
        const qsizetype after = text.indexOf('\n', next) + 1;
        const QByteArray a = text.mid(mid, next - mid), b = text.mid(next, after - next);
        // Both slices include their line end, so swapping them leaves the file size and all other
        // offsets unchanged.
        text.replace(mid, after - mid, b + a);
        BreachList list(write_file(text));
        // These two digests lie near opposite ends, far from the swapped pair. Both searches start
        // with the same probe, so both must throw.
        QVERIFY_THROWS_EXCEPTION(BreachListError, list.count(entries[10].first));
        QVERIFY_THROWS_EXCEPTION(BreachListError, list.count(entries[5990].first));
    }

    void unreadable_paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << QDir(kestrune::test::temp_root()).filePath("no-such-list.txt");
        QTest::newRow("a directory") << kestrune::test::make_temp_dir("list-dir");
        QTest::newRow("no path") << QString();
        // Opening a FIFO for reading would wait for a writer forever.
        const QString fifo = QDir(kestrune::test::temp_root()).filePath("list.fifo");
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            qFatal("mkfifo failed");
        QTest::newRow("a FIFO") << fifo;
        QTest::newRow("a device") << QStringLiteral("/dev/zero");
        const QString link = QDir(kestrune::test::temp_root()).filePath("list-link.txt");
        // The target is a sound ten-line list, so only the link itself can be the ground for
        // refusal.
        QFile::link(write_file(text_of(make_entries(10), Layout{})), link);
        QTest::newRow("a symbolic link") << link;
    }
    void unreadable_paths()
    {
        QFETCH(QString, path);
        try {
            BreachList list(path);
            QFAIL("opened");
        } catch (const BreachListError &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains("could not be opened")
                    || QString::fromUtf8(e.what()).contains("could not be read"));
        }
    }
};

KESTRUNE_TEST_MAIN(TestBreachList)
#include "test_breach_list.moc"
