// The strength estimate as the program reports it: agreement with the
// reference zxcvbn (Debian's python3-zxcvbn) on a table of passwords, scores
// and warnings of well-known passwords, the user's own details as a
// dictionary, long random text, the score and crack-time scales, the
// 256-character cut, and use from several threads at once.
#include "services/strength.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <thread>
#include <vector>

namespace st = kestrune::strength;

namespace {

// The reference's rows: password, user_inputs, score, guesses_log10.
QJsonArray reference_rows(const QByteArray &json)
{
    // Broken JSON is only logged here. The null document then gives an empty array, and the row
    // count at the top of check_agreement() turns that into a failure.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "reference output:" << error.errorString();
    return doc.array();
}

// The estimate for the user inputs exactly as the reference takes them
// (each lowercased, as a whole).
st::Estimate estimate_as_the_reference(const QJsonObject &row)
{
    // The words go to estimate_utf8() directly, so "Ada Lovelace" becomes the single entry "ada
    // lovelace". dictionary_words() would also add "ada" and "lovelace", and the scores could then
    // no longer be compared with the reference's.
    std::vector<QByteArray> words;
    for (const QJsonValue &input : row.value("user_inputs").toArray())
        words.push_back(input.toString().toLower().toUtf8());
    return st::estimate_utf8(row.value("password").toString().toUtf8(), words);
}

// The goals: at least 95 % equal scores, none higher by 2 or more, and none
// let through the master-password gate that the reference keeps out.
void check_agreement(const QJsonArray &rows)
{
    // Without a minimum an empty table would pass, since both lists stay empty and 0 >= 0 holds
    // for the share. A failing QVERIFY2 leaves only this function; the calling slot goes on, with
    // the failure already recorded.
    QVERIFY2(rows.size() >= 300, qPrintable(QString::number(rows.size())));
    int equal = 0;
    QStringList far_above, through_gate, differ;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        const int reference = row.value("score").toInt();
        const st::Estimate e = estimate_as_the_reference(row);
        const QString line = QStringLiteral("%1 %2: %3 (%4), reference %5 (%6)")
                                 .arg(row.value("password").toString(),
                                      QJsonDocument(row.value("user_inputs").toArray()).toJson(QJsonDocument::Compact))
                                 .arg(e.score)
                                 .arg(e.guesses_log10, 0, 'f', 3)
                                 .arg(reference)
                                 .arg(row.value("guesses_log10").toDouble(), 0, 'f', 3);
        if (e.score == reference)
            ++equal;
        else
            differ << line;
        // Only estimates that are too high are limited one by one: 3 against a reference of 1 is
        // listed, 1 against 3 is not. Scores that are too low count only against the 95 % share.
        if (e.score >= reference + 2)
            far_above << line;
        // A difference of one passes the check above but still matters when the two scores lie on
        // either side of CONFIRM_BELOW_SCORE.
        if (reference < st::CONFIRM_BELOW_SCORE && e.score >= st::CONFIRM_BELOW_SCORE)
            through_gate << line;
    }
    // Printed before the checks because the first failing QVERIFY2 returns, and the list of
    // differences would be lost with it.
    for (const QString &line : differ)
        qInfo().noquote() << "differs:" << line;
    QVERIFY2(far_above.isEmpty(), qPrintable(far_above.join('\n')));
    QVERIFY2(through_gate.isEmpty(), qPrintable(through_gate.join('\n')));
    // Kept in integers to avoid rounding at the limit: of 300 rows, 285 equal gives 28500 >= 28500
    // and passes, while 284 fails.
    QVERIFY2(equal * 100 >= 95 * rows.size(),
             qPrintable(QStringLiteral("%1 of %2 equal").arg(equal).arg(rows.size())));
}

} // namespace

class TestStrength : public QObject {
    Q_OBJECT

private slots:
    // The reference's scores, made by scripts/strength_oracle.py.
    void agrees_with_the_reference()
    {
        check_agreement(reference_rows(kestrune::test::read_file(kestrune::test::data_file("strength/expected.json"))));
    }

    // The same table through the reference itself, where it is installed.
    void agrees_with_the_reference_run_now()
    {
        // The system interpreter is tried first because Debian installs python3-zxcvbn for it; a
        // python3 found through PATH may be another one that does not see the package.
        const QString python = QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                                                  : QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            QSKIP("no python3");
        QProcess probe;
        probe.start(python, {"-c", "import sys; sys.path.insert(0, '/usr/lib/python3/dist-packages'); import zxcvbn"});
        // A failed start, a timeout of 60 seconds and a failed import all end here as a skip, so a
        // machine without the reference does not fail the test.
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
            QSKIP("python3-zxcvbn is not installed");
        QProcess oracle;
        oracle.start(python, {QStringLiteral(KESTRUNE_SOURCE_ROOT "/scripts/strength_oracle.py"), "--print"});
        // Once the probe has succeeded, a script that hangs or exits with an error is a failure
        // and no longer a skip.
        QVERIFY(oracle.waitForFinished(300000));
        QCOMPARE(oracle.exitCode(), 0);
        const QJsonArray live = reference_rows(oracle.readAllStandardOutput());
        // The committed file is this output: the test table is current.
        const QJsonArray committed =
            reference_rows(kestrune::test::read_file(kestrune::test::data_file("strength/expected.json")));
        // The sizes are compared first so that the index below stays inside both arrays. Rows are
        // matched by position, which means the script must print them in the order of the stored
        // file, and only the scores are compared.
        QCOMPARE(live.size(), committed.size());
        for (qsizetype i = 0; i < live.size(); ++i)
            QCOMPARE(live[i].toObject().value("score").toInt(), committed[i].toObject().value("score").toInt());
        // Runs the estimates again on the fresh rows, because the loop above compares the
        // reference only with its own stored output.
        check_agreement(live);
    }

    // The warning is the reference's, without its full stop, with two
    // additions: the user's own details are named as such, and a word of
    // the English list alone is called a word (the reference's port means
    // to but never does: it looks for the list under another name).
    void warnings_follow_the_reference()
    {
        const QJsonArray rows =
            reference_rows(kestrune::test::read_file(kestrune::test::data_file("strength/expected.json")));
        QStringList wrong;
        for (const QJsonValue &value : rows) {
            const QJsonObject row = value.toObject();
            QString expected = row.value("warning").toString();
            // Takes off one full stop at most; an empty warning stays empty, which the plain_word
            // test below relies on.
            if (expected.endsWith('.'))
                expected.chop(1);
            const st::Estimate e = estimate_as_the_reference(row);
            // Accepted in place of whatever the reference says, but only for rows that have user
            // inputs. The same warning on a row without them is still reported as wrong.
            const bool own_details = e.warning == QLatin1String("Names and e-mail addresses are easy to guess") &&
                                     !row.value("user_inputs").toArray().isEmpty();
            // Accepted only where the reference gives no warning. If it names another reason,
            // calling the password a plain word remains a mismatch.
            const bool plain_word = e.warning == QLatin1String("A word by itself is easy to guess") && expected.isEmpty();
            if (e.warning != expected && !own_details && !plain_word)
                wrong << QStringLiteral("%1: \"%2\", reference \"%3\"")
                             .arg(row.value("password").toString(), e.warning, expected);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    }

    void scores_data()
    {
        // Each row below streams its values in the order of these columns, and Qt Test stops on a
        // wrong type. Plain literals are stored as QString, which is why the text columns have
        // that type.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("crack_time");
        // Only the rows about the user's details and the long random one pass these inputs; the
        // others give an empty list, so their scores come from the built-in lists and patterns
        // alone.
        const QStringList ada{QStringLiteral("Wilhelmina Quarrington"), QStringLiteral("wq@example.org")};
        QTest::newRow("most common") << "password" << QStringList() << 0 << "This is a top-10 common password"
                                     << "instantly";
        QTest::newRow("digits run") << "123456" << QStringList() << 0 << "This is a top-10 common password"
                                    << "instantly";
        QTest::newRow("capital, digit, symbol added") << "Password1!" << QStringList() << 1
                                                      << "This is similar to a commonly used password"
                                                      << "instantly";
        QTest::newRow("leet") << "p@ssw0rd" << QStringList() << 0 << "This is similar to a commonly used password"
                              << "instantly";
        QTest::newRow("repeated letter") << "aaaaaaaaaaaa" << QStringList() << 0
                                         << "Repeats like \"aaa\" are easy to guess" << "instantly";
        QTest::newRow("repeated word") << "hellohello" << QStringList() << 0
                                       << "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\""
                                       << "instantly";
        QTest::newRow("a common password among the first hundred")
            << "football" << QStringList() << 0 << "This is a top-100 common password" << "instantly";
        QTest::newRow("a rarer common password")
            << "changeme" << QStringList() << 0 << "This is a very common password" << "instantly";
        QTest::newRow("a plain word") << "hydrogen" << QStringList() << 1 << "A word by itself is easy to guess"
                                      << "instantly";
        QTest::newRow("a name") << "wilhelmina" << QStringList() << 1
                                << "Names and surnames by themselves are easy to guess" << "instantly";
        QTest::newRow("a straight row") << "zxcvbnm,./" << QStringList() << 1
                                        << "Straight rows of keys are easy to guess" << "instantly";
        QTest::newRow("a recent year") << "kw1998" << QStringList() << 1 << "Recent years are easy to guess"
                                       << "instantly";
        // Six letters, but twelve bytes in UTF-8. At zxcvbn's ten guesses for each unmatched
        // character, six give 10^6 and score 1; counting bytes would give 10^12 and score 4.
        QTest::newRow("Cyrillic, one character each") << QStringLiteral("пароль") << QStringList() << 1 << ""
                                                      << "instantly";
        // Each emoji is a surrogate pair in UTF-16 and four bytes in UTF-8. The "aaa" warning is
        // for one repeated character, so this row fails if an emoji is taken as a group of
        // several, which would bring the "abcabcabc" text.
        QTest::newRow("emoji repeated") << QStringLiteral("😀😀😀😀") << QStringList() << 0
                                        << "Repeats like \"aaa\" are easy to guess" << "instantly";
        QTest::newRow("sequence") << "abcdefghij" << QStringList() << 0
                                  << "Sequences like \"abc\" or \"6543\" are easy to guess" << "instantly";
        QTest::newRow("a date") << "12/05/1987" << QStringList() << 1 << "Dates are often easy to guess"
                                << "instantly";
        // The surname is matched although the input holds the full name, so the parts of a name
        // have to count as words too. The year after it lifts the score to 1.
        QTest::newRow("name from the user's details")
            << "Quarrington1987" << ada << 1 << "Names and e-mail addresses are easy to guess" << "instantly";
        QTest::newRow("e-mail from the user's details")
            << "wq@example.org" << ada << 0 << "Names and e-mail addresses are easy to guess" << "instantly";
        // An empty password is a valid input: it gets the lowest score and no warning, so there is
        // no text to explain it.
        QTest::newRow("empty") << "" << QStringList() << 0 << "" << "instantly";
        QTest::newRow("long random") << "xK9#mQ2$vL7!pR4@tW8^zN5&" << ada << 4 << "" << "centuries";
        // The top score does not require centuries: score 4 begins just above 10^10 guesses, which
        // the scales rows equate with about one second, so four months is far inside it.
        QTest::newRow("four words") << "lamp post 42 marmalade" << QStringList() << 4 << "" << "4 months";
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
        // The score and the guess count are separate fields of the estimate; this makes sure that
        // they agree on every row.
        QCOMPARE(e.score, st::score_for(e.guesses_log10));
    }

    void user_inputs_lower_the_estimate()
    {
        // Unknown to zxcvbn's own lists, the name only counts once it is
        // given as the user's.
        const QString password = QStringLiteral("Quarrington1987");
        const st::Estimate alone = st::estimate(password);
        const st::Estimate known = st::estimate(password, {QStringLiteral("Wilhelmina Quarrington")});
        // A gap of 3 in log10 means that giving the name must cut the guesses by more than a
        // factor of 1000.
        QVERIFY2(alone.guesses_log10 > known.guesses_log10 + 3,
                 qPrintable(QStringLiteral("%1 vs %2").arg(alone.guesses_log10).arg(known.guesses_log10)));
        QVERIFY(alone.score > known.score);
        // Inputs are trimmed and lowercased, and each whole entry comes before its parts. From the
        // address only "example" is new: "ada" is already in the list, and "www" and "com" are
        // left out.
        QCOMPARE(st::dictionary_words({QStringLiteral(" Ada Lovelace "), QStringLiteral("ada@www.example.com")}),
                 (QStringList{"ada lovelace", "ada", "lovelace", "ada@www.example.com", "example"}));
    }

    void scales_data()
    {
        QTest::addColumn<double>("log10");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("crack_time");
        QTest::addColumn<QString>("summary");
        // Turns a crack time into the log10 of the guesses, at 10^10 guesses a second. Three
        // minutes give 10 + log10(180), about 12.26.
        const auto at = [](double seconds) { return 10 + std::log10(seconds); };
        // Each score starts 5 guesses above its power of ten.
        QTest::newRow("nothing") << 0.0 << 0 << "instantly" << "Very weak";
        QTest::newRow("a thousand") << 3.0 << 0 << "instantly" << "Very weak";
        // Six above the power of ten rather than five, so the value is a whole guess past the
        // boundary and the rounding in log10 cannot move it back.
        QTest::newRow("a thousand and six") << std::log10(1006.0) << 1 << "instantly" << "Weak";
        QTest::newRow("a million") << 6.0 << 1 << "instantly" << "Weak";
        QTest::newRow("a million and six") << std::log10(1e6 + 6) << 2 << "instantly" << "Fair";
        QTest::newRow("10^8") << 8.0 << 2 << "instantly" << "Fair";
        QTest::newRow("10^8 and six") << std::log10(1e8 + 6) << 3 << "instantly" << "Good";
        // 10^10 guesses take exactly one second but lack the extra 5 that score 4 needs, so this
        // is still "Good". The next row adds about 23 million guesses, which changes the score and
        // leaves the time text the same.
        QTest::newRow("one second") << 10.0 << 3 << "1 second" << "Good";
        QTest::newRow("just over one second") << 10.001 << 4 << "1 second" << "Strong";
        // The crack time joins the words once it is long.
        QTest::newRow("three minutes") << at(180) << 4 << "3 minutes" << "Strong";
        QTest::newRow("sixteen hours") << at(16 * 3600) << 4 << "16 hours" << "Strong";
        QTest::newRow("five days") << at(5 * 86400) << 4 << "5 days" << "Strong";
        // The time scale uses months of 31 days and years of twelve such months, 372 days. So 341
        // days are 11 months, and the 373 days of the next row are one day past a full year.
        QTest::newRow("eleven months") << at(11 * 31 * 86400.0) << 4 << "11 months" << "Strong";
        // From a year on the summary carries the crack time; the 11 months above still show the
        // bare word.
        QTest::newRow("one year") << at(373 * 86400.0) << 4 << "1 year" << "Strong · 1 year to crack";
        QTest::newRow("forty years") << at(40 * 372.0 * 86400) << 4 << "40 years" << "Strong · 40 years to crack";
        QTest::newRow("centuries") << at(150 * 372.0 * 86400) << 4 << "centuries" << "Strong · centuries to crack";
        // 10^400 overflows a double, whose largest value is about 1.8 * 10^308. The functions must
        // give sensible results even where the guess count itself cannot be represented.
        QTest::newRow("beyond any double") << 400.0 << 4 << "centuries" << "Strong · centuries to crack";
    }
    void scales()
    {
        QFETCH(double, log10);
        QFETCH(int, score);
        QFETCH(QString, crack_time);
        QFETCH(QString, summary);
        QCOMPARE(st::score_for(log10), score);
        QCOMPARE(st::crack_time_for(log10), crack_time);
        // summary_for() takes the score from the caller and does not have to derive it, so callers
        // must pass a score and a log10 that belong together.
        QCOMPARE(st::summary_for(score, log10), summary);
    }

    // The words and the crack time of one estimate, as the meter shows them.
    void meter_texts_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("crack_text");
        // "instantly" follows "cracked" directly, while a time span needs "in" between them, as in
        // the rows below.
        QTest::newRow("common") << "password" << "Very weak" << "Very weak" << "cracked instantly";
        QTest::newRow("fair") << "fk93kwBj" << "Fair" << "Fair" << "cracked instantly";
        // The summary leaves out a crack time below a year, but crack_text still gives it. Both
        // "Strong" rows are needed to show that the two texts follow different rules.
        QTest::newRow("strong, months away") << "lamp post 42 marmalade" << "Strong" << "Strong"
                                             << "cracked in 4 months";
        QTest::newRow("strong, centuries away") << "xK9#mQ2$vL7!pR4@tW8^zN5&" << "Strong"
                                                << "Strong · centuries to crack" << "cracked in centuries";
    }
    void meter_texts()
    {
        QFETCH(QString, password);
        QFETCH(QString, label);
        QFETCH(QString, summary);
        QFETCH(QString, crack_text);
        const st::Estimate e = st::estimate(password);
        QCOMPARE(e.label, label);
        QCOMPARE(e.summary, summary);
        QCOMPARE(e.crack_text, crack_text);
        QCOMPARE(e.label, st::label_for(e.score));
    }

    void only_the_first_256_characters_count_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("repeat");
        // Patterns without repeats, so every extra character adds guesses.
        QTest::newRow("ASCII") << "k7#Qz@9w" << 40;
        // Half of the eight characters take two bytes, so one unit with its digit is 9 characters
        // but 13 bytes. A cut at 256 bytes would keep too little of the text and fail the
        // comparison with the 256-character head.
        QTest::newRow("accented, two bytes each") << QStringLiteral("é9ñ#ü@ø7") << 40;
        // One unit with its digit is only 5 code points, so it takes 80 rounds to reach 400; 40
        // rounds would give 200 and never reach the cut.
        QTest::newRow("astral, four bytes each") << QStringLiteral("\U0001F600k\U0001F680#") << 80;
    }
    void only_the_first_256_characters_count()
    {
        QFETCH(QString, unit);
        QFETCH(int, repeat);
        QString text;
        // The added digit changes from round to round, so neighbouring units differ and the text
        // is not a plain repeat of one block.
        for (int i = 0; i < repeat; ++i)
            text += unit + QString::number(i % 10);
        // Counted in code points, since size() counts an emoji twice. The margin ensures that
        // there is text beyond the cut, and that the 256 elements read below exist.
        QVERIFY(text.toUcs4().size() > 300);
        // The first 256 code points, cut by code point (never inside a pair).
        const QList<uint> ucs4 = text.toUcs4();
        // The cast only changes the type: uint and char32_t are both 32 bits wide on the platforms
        // Qt supports.
        const QString head = QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs4.constData()), 256);
        const st::Estimate whole = st::estimate(text);
        const st::Estimate first = st::estimate(head);
        QCOMPARE(whole.guesses_log10, first.guesses_log10);
        const st::Estimate shorter = st::estimate(head.left(head.size() - 8));
        // Shows that the end of the head still counts. If the ASCII text were cut at 248
        // characters or earlier, both estimates would be equal and the comparison above would pass
        // without noticing.
        QVERIFY(shorter.guesses_log10 < first.guesses_log10);
    }

    void same_results_from_several_threads()
    {
        const QStringList passwords{"password", "Password1!", "xK9#mQ2$vL7!pR4@tW8^zN5&", "Quarrington1987",
                                    "lamp post 42 marmalade", "12/05/1987", "qwertyuiop", "h0pp3r"};
        const QStringList inputs{QStringLiteral("Wilhelmina Quarrington")};
        // Filled completely before the first thread starts. From then on the threads only read it,
        // so it needs no lock.
        std::vector<double> expected;
        for (const QString &p : passwords)
            expected.push_back(st::estimate(p, inputs).guesses_log10);
        // One counter for each thread. No two threads write the same element and the vector is
        // never resized while they run, so plain ints are enough.
        std::vector<int> mismatches(6, 0);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < mismatches.size(); ++t) {
            // t is captured by value because the loop changes it while the threads run. Everything
            // else is captured by reference, which holds because all threads are joined before
            // these locals go away.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 150; ++round) {
                    // Each thread starts at another password: thread 0 takes 0, 1, 2 and so on,
                    // thread 3 takes 3, 4, 5. Over 150 rounds each thread goes through the eight
                    // passwords at least 18 times, with different ones in work at once.
                    const std::size_t i = (t + std::size_t(round)) % std::size_t(passwords.size());
                    // An exact comparison of doubles is right here, as the same input must take
                    // the same steps in any thread. Mismatches are counted instead of asserted,
                    // because a failing check would only return from the lambda.
                    if (st::estimate(passwords[qsizetype(i)], inputs).guesses_log10 != expected[i])
                        ++mismatches[t];
                }
            });
        }
        // Joining has to come before the checks: a QCOMPARE that returned early would destroy
        // threads that are still joinable, which ends the process. It also makes the final counter
        // values visible to this thread.
        for (std::thread &t : threads)
            t.join();
        for (int m : mismatches)
            QCOMPARE(m, 0);
    }
};

KESTRUNE_TEST_MAIN(TestStrength)
#include "test_strength.moc"
