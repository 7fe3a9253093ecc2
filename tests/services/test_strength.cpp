// zxcvbn's estimate as the program reports it: scores of well-known
// passwords, the user's own details as a dictionary, long random text, the
// score and crack-time scales, the 256-character cut, and use from several
// threads at once.
#include "services/strength.h"
#include "support/test_env.h"

#include <cmath>
#include <thread>
#include <vector>

namespace st = kestrune::strength;

class TestStrength : public QObject {
    Q_OBJECT

private slots:
    void scores_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("crack_time");
        const QStringList ada{QStringLiteral("Wilhelmina Quarrington"), QStringLiteral("wq@example.org")};
        QTest::newRow("most common") << "password" << QStringList() << 0 << "This is a very common password"
                                     << "instantly";
        QTest::newRow("digits run") << "123456" << QStringList() << 0 << "This is a very common password"
                                    << "instantly";
        QTest::newRow("capital, digit, symbol added") << "Password1!" << QStringList() << 0
                                                      << "This is similar to a commonly used password"
                                                      << "instantly";
        QTest::newRow("leet") << "p@ssw0rd" << QStringList() << 0 << "This is similar to a commonly used password"
                              << "instantly";
        QTest::newRow("repeated letter") << "aaaaaaaaaaaa" << QStringList() << 0
                                         << "Repeats like \"aaa\" or \"abcabc\" are easy to guess" << "instantly";
        QTest::newRow("sequence") << "abcdefghij" << QStringList() << 0
                                  << "Sequences like abc or 6543 are easy to guess" << "instantly";
        QTest::newRow("a date") << "12/05/1987" << QStringList() << 1 << "Dates are often easy to guess"
                                << "instantly";
        QTest::newRow("name from the user's details")
            << "Quarrington1987" << ada << 1 << "Names and e-mail addresses are easy to guess" << "instantly";
        QTest::newRow("e-mail from the user's details")
            << "wq@example.org" << ada << 0 << "Names and e-mail addresses are easy to guess" << "instantly";
        QTest::newRow("empty") << "" << QStringList() << 0 << "" << "instantly";
        QTest::newRow("long random") << "xK9#mQ2$vL7!pR4@tW8^zN5&" << ada << 4 << "" << "centuries";
        QTest::newRow("four words") << "lamp post 42 marmalade" << QStringList() << 4 << "" << "centuries";
    }
    void scores()
    {
        QFETCH(QString, password);
        QFETCH(QStringList, inputs);
        QFETCH(int, score);
        QFETCH(QString, warning);
        QFETCH(QString, crack_time);
        const st::Estimate e = st::estimate(password, inputs);
        QCOMPARE(e.score, score);
        QCOMPARE(e.warning, warning);
        QCOMPARE(e.crack_time, crack_time);
        QCOMPARE(e.score, st::score_for(e.guesses_log10));
    }

    void user_inputs_lower_the_estimate()
    {
        // Unknown to zxcvbn's own lists, the name only counts once it is
        // given as the user's.
        const QString password = QStringLiteral("Quarrington1987");
        const st::Estimate alone = st::estimate(password);
        const st::Estimate known = st::estimate(password, {QStringLiteral("Wilhelmina Quarrington")});
        QVERIFY2(alone.guesses_log10 > known.guesses_log10 + 3,
                 qPrintable(QStringLiteral("%1 vs %2").arg(alone.guesses_log10).arg(known.guesses_log10)));
        QVERIFY(alone.score > known.score);
        QCOMPARE(st::dictionary_words({QStringLiteral(" Ada Lovelace "), QStringLiteral("ada@www.example.com")}),
                 (QStringList{"ada lovelace", "ada", "lovelace", "ada@www.example.com", "example"}));
    }

    void scales_data()
    {
        QTest::addColumn<double>("log10");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("crack_time");
        const auto at = [](double seconds) { return 10 + std::log10(seconds); };
        QTest::newRow("nothing") << 0.0 << 0 << "instantly";
        QTest::newRow("just below a thousand") << 2.999 << 0 << "instantly";
        QTest::newRow("a thousand") << 3.0 << 1 << "instantly";
        QTest::newRow("a million") << 6.0 << 2 << "instantly";
        QTest::newRow("10^8") << 8.0 << 3 << "instantly";
        QTest::newRow("one second") << 10.0 << 4 << "1 second";
        QTest::newRow("three minutes") << at(180) << 4 << "3 minutes";
        QTest::newRow("one hour") << at(3600) << 4 << "1 hour";
        QTest::newRow("five days") << at(5 * 86400) << 4 << "5 days";
        QTest::newRow("two months") << at(62 * 86400) << 4 << "2 months";
        QTest::newRow("forty years") << at(40 * 372.0 * 86400) << 4 << "40 years";
        QTest::newRow("centuries") << at(150 * 372.0 * 86400) << 4 << "centuries";
        QTest::newRow("beyond any double") << 400.0 << 4 << "centuries";
    }
    void scales()
    {
        QFETCH(double, log10);
        QFETCH(int, score);
        QFETCH(QString, crack_time);
        QCOMPARE(st::score_for(log10), score);
        QCOMPARE(st::crack_time_for(log10), crack_time);
    }

    void only_the_first_256_characters_count_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("repeat");
        // Patterns without repeats, so every extra character adds guesses.
        QTest::newRow("ASCII") << "k7#Qz@9w" << 40;
        QTest::newRow("accented, two bytes each") << QStringLiteral("é9ñ#ü@ø7") << 40;
        QTest::newRow("astral, four bytes each") << QStringLiteral("\U0001F600k\U0001F680#") << 80;
    }
    void only_the_first_256_characters_count()
    {
        QFETCH(QString, unit);
        QFETCH(int, repeat);
        QString text;
        for (int i = 0; i < repeat; ++i)
            text += unit + QString::number(i % 10);
        QVERIFY(text.toUcs4().size() > 300);
        // The first 256 code points, cut by code point (never inside a pair).
        const QList<uint> ucs4 = text.toUcs4();
        const QString head = QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs4.constData()), 256);
        const st::Estimate whole = st::estimate(text);
        const st::Estimate first = st::estimate(head);
        QCOMPARE(whole.guesses_log10, first.guesses_log10);
        const st::Estimate shorter = st::estimate(head.left(head.size() - 8));
        QVERIFY(shorter.guesses_log10 < first.guesses_log10);
    }

    void same_results_from_several_threads()
    {
        const QStringList passwords{"password", "Password1!", "xK9#mQ2$vL7!pR4@tW8^zN5&", "Quarrington1987",
                                    "lamp post 42 marmalade", "12/05/1987", "qwertyuiop", "h0pp3r"};
        const QStringList inputs{QStringLiteral("Wilhelmina Quarrington")};
        std::vector<double> expected;
        for (const QString &p : passwords)
            expected.push_back(st::estimate(p, inputs).guesses_log10);
        std::vector<int> mismatches(6, 0);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < mismatches.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 150; ++round) {
                    const std::size_t i = (t + std::size_t(round)) % std::size_t(passwords.size());
                    if (st::estimate(passwords[qsizetype(i)], inputs).guesses_log10 != expected[i])
                        ++mismatches[t];
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        for (int m : mismatches)
            QCOMPARE(m, 0);
    }
};

KESTRUNE_TEST_MAIN(TestStrength)
#include "test_strength.moc"
