// The generator's alphabet without look-alikes, and passphrases: the shipped
// word list, the word and separator rules, and uniform draws.
#include "services/password_generator.h"
#include "support/test_env.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;
namespace pg = kestrune::password_generator;

// passphrase() takes its word list as an argument, so the rules are tested with the shipped list
// and the draws with a list of four words, where counting is practical. Invalid requests are
// expected to give an empty string, which callers have to check for.
class TestPasswordGenerator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shipped_word_list_follows_the_rules()
    {
        const QStringList &words = pg::word_list();
        QVERIFY2(words.size() >= pg::MIN_LIST_SIZE, qPrintable(QString::number(words.size())));
        // A set drops duplicates, so equal sizes mean that every word is listed once. A word
        // listed twice would be drawn twice as often.
        QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), words.size());
        const QRegularExpression rule(QStringLiteral("^[a-z]{4,8}$"));
        for (const QString &w : words)
            QVERIFY2(rule.match(w).hasMatch(), qPrintable(w));
        // Common words are there; proper names and apostrophes never are.
        for (const char *w : {"house", "river", "apple", "garden"})
            QVERIFY2(words.contains(QLatin1String(w)), w);
        QCOMPARE(pg::limits().value("list_size").toInt(), int(words.size()));
    }

    void read_word_list_keeps_only_acceptable_words()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath("words.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Only three words survive. "Apple" has a capital, "boston's" an apostrophe, "cat" three
        // letters, "abcdefghi" nine, and "naïve" a letter outside a-z. "river" is accepted despite
        // its Windows line ending, and its second occurrence is dropped. The order of the file is
        // kept.
        f.write("apple\nApple\nboston's\ncat\nabcdefghi\nriver\r\nriver\nnaïve\ngarden\n");
        // Closing flushes the buffered text, which the reader would otherwise not find in the
        // file.
        f.close();
        QCOMPARE(pg::read_word_list(f.fileName()), (QStringList{"apple", "river", "garden"}));
        QVERIFY(pg::read_word_list(dir.filePath("missing.txt")).isEmpty());
    }

    // The accepted range is 4 to 10 words, with the rows for 3 and 11 just outside, and the
    // separator must be one of the five listed ones.
    void passphrase_rules_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("made");
        QTest::newRow("4 words, hyphen") << 4 << "-" << true;
        QTest::newRow("10 words, space") << 10 << " " << true;
        QTest::newRow("dot") << 6 << "." << true;
        QTest::newRow("underscore") << 5 << "_" << true;
        QTest::newRow("comma") << 5 << "," << true;
        QTest::newRow("3 words") << 3 << "-" << false;
        QTest::newRow("11 words") << 11 << "-" << false;
        QTest::newRow("no separator") << 5 << "" << false;
        QTest::newRow("unknown separator") << 5 << "/" << false;
    }
    void passphrase_rules()
    {
        QFETCH(int, count);
        QFETCH(QString, separator);
        QFETCH(bool, made);
        const QString phrase = pg::passphrase(pg::word_list(), count, separator);
        if (!made) {
            // A request outside the rules is refused as a whole; the count is not moved to the
            // nearest allowed value.
            QVERIFY(phrase.isEmpty());
            return;
        }
        // Splitting is unambiguous because listed words consist of the letters a-z only and so
        // cannot contain a separator.
        const QStringList parts = phrase.split(separator);
        QCOMPARE(parts.size(), count);
        for (const QString &w : parts)
            QVERIFY2(pg::word_list().contains(w), qPrintable(w));
    }

    void passphrase_words_are_drawn_uniformly()
    {
        // Four words, 40000 draws: each expected 10000 times; a biased draw
        // (modulo, first-word preference) would leave this band.
        const QStringList words{"aaaa", "bbbb", "cccc", "dddd"};
        QHash<QString, int> seen;
        // 4000 phrases of 10 words make the 40000 draws. The standard deviation of each count is
        // about 87, so the band of 600 either way is nearly seven deviations wide and a uniform
        // draw practically never leaves it.
        for (int i = 0; i < 4000; ++i) {
            for (const QString &w : pg::passphrase(words, 10, QStringLiteral("-")).split('-'))
                ++seen[w];
        }
        QCOMPARE(seen.size(), 4);
        for (const QString &w : words)
            QVERIFY2(seen[w] > 9400 && seen[w] < 10600, qPrintable(QString("%1: %2").arg(w).arg(seen[w])));
        // Positions are independent: the same word may repeat within one phrase.
        bool repeated = false;
        // Five words from a list of four must contain a repeat, so the first phrase already
        // settles it. Drawing without putting words back could not fill five places.
        for (int i = 0; i < 50 && !repeated; ++i) {
            const QStringList p = pg::passphrase(words, 5, QStringLiteral("-")).split('-');
            repeated = QSet<QString>(p.begin(), p.end()).size() < p.size();
        }
        QVERIFY(repeated);
    }

    // The current length is held between the default and the maximum: 0 and 9 are raised to
    // DEFAULT_LENGTH, 32 stays, and 200 is cut to MAX_LENGTH.
    void starting_length_is_never_below_the_default_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty field") << 0 << password_generator::DEFAULT_LENGTH;
        QTest::newRow("short password") << 9 << password_generator::DEFAULT_LENGTH;
        QTest::newRow("longer than the default") << 32 << 32;
        QTest::newRow("longer than the slider") << 200 << password_generator::MAX_LENGTH;
    }
    void starting_length_is_never_below_the_default()
    {
        QFETCH(int, current);
        QFETCH(int, expected);
        QCOMPARE(password_generator::starting_length(current), expected);
    }

    void lookalikes_are_left_out_only_when_asked_data()
    {
        QTest::addColumn<bool>("symbols");
        QTest::addColumn<bool>("numbers");
        QTest::addColumn<bool>("caps");
        QTest::addColumn<int>("size_without");
        QTest::newRow("all classes") << true << true << true << 88 - 5;
        QTest::newRow("lower and digits") << false << true << false << 36 - 3;   // l, 1, 0
        QTest::newRow("lower and caps") << false << false << true << 52 - 3;     // l, I, O
        QTest::newRow("lower only") << false << false << false << 26 - 1;        // l
    }
    void lookalikes_are_left_out_only_when_asked()
    {
        QFETCH(bool, symbols);
        QFETCH(bool, numbers);
        QFETCH(bool, caps);
        QFETCH(int, size_without);
        const QString without = pg::alphabet(symbols, numbers, caps, true);
        QCOMPARE(without.size(), size_without);
        for (const QChar c : QLatin1String(pg::LOOKALIKES))
            QVERIFY(!without.contains(c));
        // A long password gives a character from outside the alphabet many chances to show up.
        const QString password = pg::generate(2000, symbols, numbers, caps, true);
        QCOMPARE(password.size(), 2000);
        for (const QChar c : password)
            QVERIFY(without.contains(c));
        // Not asked: the plain alphabet, look-alikes included.
        const QString with = pg::alphabet(symbols, numbers, caps, false);
        // Lower-case letters are in every combination of classes, so 'l' can be expected in each
        // row.
        QVERIFY(with.contains(QLatin1Char('l')));
        QVERIFY(pg::generate(0, true, true, true, true).isEmpty());
    }
};

KESTRUNE_TEST_MAIN(TestPasswordGenerator)
#include "test_password_generator.moc"
