// The health report through the bridge: every kind of finding on a small
// vault, breach-list problems that leave the rest of the report intact, a key
// that changed elsewhere, and locking, logging out or wiping while a check
// runs (nothing of it may arrive afterwards).
#include "controllers/health_check.h"
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "services/breach_list.h"
#include "services/encryption_service.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Fills one vault with entries made to give known findings, runs the health check on it and
// compares the report with the ids noted while filling. The tests share this vault and its bridge,
// and the later ones rely on the same 13 entries outside the bin. Some rows are altered directly
// in the database to get states the bridge would not produce, such as old times and damaged
// tokens. Most runs go through the bridge and are awaited by signal, while a few use the check or
// its computation directly. Wiping destroys the account, so that test has to stay last.
const QString MASTER = QStringLiteral("health check master 7 walnut");
const QString NAME = QStringLiteral("Wilhelmina Quarrington");
const QString SHARED = QStringLiteral("shared-Kq8#zP3!wX");
const QString PAIRED = QStringLiteral("other-Zm4$Tq9&Lw");
const QString BREACHED = QStringLiteral("Breached-Pw-2024!x");

// Runs on its own connection and takes the text as it is, without bound values. Callers join in
// nothing but ids that the bridge returned.
void exec_sql(const std::string &sql)
{
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
    db.exec(sql);
}

// A sorted list file holding the breached password and some others; with
// swap, two lines in the middle trade places (the ends stay in order).
QString write_breach_list(const QByteArray &extra = {}, bool swap = false)
{
    QList<QByteArray> lines;
    for (const QByteArray &p : {BREACHED.toUtf8(), QByteArray("123456"), QByteArray("letmein"), QByteArray("dragon"),
                                QByteArray("monkey"), QByteArray("qwerty")}) {
        const QByteArray count = p == BREACHED.toUtf8() ? "42" : "1000";
        // A line is the SHA-1 in upper-case hex, a colon and the count. The hashes have equal
        // length, so sorting the lines sorts by hash.
        lines.append(QCryptographicHash::hash(p, QCryptographicHash::Sha1).toHex().toUpper() + ':' + count);
    }
    std::sort(lines.begin(), lines.end());
    // Of six lines the third and fourth change places. A look at the first and last lines would
    // not notice it.
    if (swap)
        std::swap(lines[2], lines[3]);
    QFile f(QDir(make_temp_dir("breach")).filePath("pwned.txt"));
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write the list");
    // The last line gets its line end too, so extra text starts on a line of its own, after the
    // highest hash. The file is closed when the function returns.
    f.write(lines.join("\r\n") + "\r\n" + extra);
    return f.fileName();
}

// Turns ids into strings, so a list from the report can be compared with an expected one whatever
// type its values have. The order is kept.
QStringList strings(const QVariant &list)
{
    QStringList out;
    for (const QVariant &v : list.toList())
        out.append(v.toString());
    return out;
}

} // namespace

class TestHealthCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    // Service names must differ, since a second entry of the same name would replace the first
    // one's id.
    QMap<QString, QString> id;  // by service name

    QString add(const QString &service, const QString &password, const QString &notes = {})
    {
        call_void(bridge.get(), "addCredential",
                  QVariantMap{{"service_name", service}, {"password", password}, {"notes", notes}});
        // Adding an entry also selects it, and that is how its id is found. It has to be read
        // before anything else is selected.
        const QString new_id = bridge->property("selectedId").toString();
        id.insert(service, new_id);
        return new_id;
    }
    int user_id = 0;
    void unlock()
    {
        // Does nothing when the vault is already open, so a test can call it whatever state the
        // one before left.
        if (!bridge->property("isLocked").toBool())
            return;
        call_void(bridge.get(), "selectUser", user_id);
        QVERIFY(call<bool>(bridge.get(), "unlockVault", MASTER));
    }

    QVariantMap run_check()
    {
        // The spy is set up before the start, so it can't miss a report. No report within 20
        // seconds, or more than one, gives an empty map, which callers treat as failure.
        QSignalSpy ready(bridge.get(), SIGNAL(healthReportReady(QVariantMap)));
        call_void(bridge.get(), "startHealthCheck");
        if (!ready.wait(20000) || ready.size() != 1)
            return {};
        return ready.at(0).at(0).toMap();
    }

private Q_SLOTS:
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        QVERIFY(call<bool>(bridge.get(), "registerVault", NAME, unique_email("wq"), MASTER));
        user_id = bridge->property("activeUserId").toInt();
        add("Clean", "Vh3$kq9!Lm2#Xz7@");
        add("Weak", "Password1!");
        add("Reuse A", SHARED);
        add("Reuse B", SHARED);
        add("Reuse C", SHARED);
        add("Pair A", PAIRED);
        add("Pair B", PAIRED);
        add("Old", "Rt5&wq2@Zn8!Kp4#");
        // Otherwise strong and unique, so its age is the one finding it can give.
        add("Unreadable password", "Hb6!tz3#Qm9@Wx2$");
        add("Unreadable notes", "Jc7@ry4!Pn1#Vs8%", "private notes");
        add("Breached", BREACHED);
        // Weak only because it is the account holder's name.
        add("Name", "Quarrington1987");
        add("No password", "");
        // Both weak and on the breach list, but moved to the bin at once. If the check looked into
        // the bin, it would appear among the findings.
        add("Recycled", "123456");
        call_void(bridge.get(), "deleteCredential", id["Recycled"]);
        // Old: changed two years ago (an import keeps such times).
        exec_sql("UPDATE credentials SET updated_at = datetime('now', 'localtime', '-730 days') WHERE id = "
                 + id["Old"].toStdString());
        // Tokens that do not open: one altered, one not a token at all.
        exec_sql("UPDATE credentials SET password_blob = X'6741414141' WHERE id = " + id["Unreadable password"].toStdString());
        // Four characters in the middle, 61 to 64, are replaced and the rest is joined on again
        // from 65, so the length stays the same. The password of this entry remains readable,
        // which shows that damaged notes alone are enough.
        exec_sql("UPDATE credentials SET notes_blob = substr(notes_blob, 1, 60) || 'AAAA' || substr(notes_blob, 65) "
                 "WHERE id = " + id["Unreadable notes"].toStdString());
        call_void(bridge.get(), "setSetting", QString("breach_list_path"), write_breach_list());
    }
    void cleanupTestCase() { bridge.reset(); }

    void report_holds_every_finding()
    {
        QSignalSpy progress(bridge.get(), SIGNAL(healthProgress(int, int)));
        QSignalSpy running(bridge.get(), SIGNAL(healthCheckRunningChanged()));
        const QVariantMap report = run_check();
        QVERIFY(!report.isEmpty());
        QCOMPARE(report.value("error").toString(), QString());
        // The lists are compared with their order: Weak was added before Name. The same goes for
        // the groups below, three entries first and then two.
        QCOMPARE(strings(report.value("weak")), (QStringList{id["Weak"], id["Name"]}));
        const QVariantList reused = report.value("reused").toList();
        QCOMPARE(reused.size(), 2);
        QCOMPARE(strings(reused.at(0)), (QStringList{id["Reuse A"], id["Reuse B"], id["Reuse C"]}));
        QCOMPARE(strings(reused.at(1)), (QStringList{id["Pair A"], id["Pair B"]}));
        QCOMPARE(strings(report.value("old")), QStringList{id["Old"]});
        QCOMPARE(strings(report.value("unreadable")), (QStringList{id["Unreadable password"], id["Unreadable notes"]}));
        // The binned entry's password is in the list too, with 1000, so a single hit with 42 shows
        // that the bin was left out.
        QCOMPARE(report.value("breached").toMap(), (QVariantMap{{id["Breached"], 42}}));
        QVERIFY(report.value("breach_checked").toBool());
        QCOMPARE(report.value("breach_error").toString(), QString());
        // 13 outside the bin; only "Clean" and "No password" have no finding.
        QCOMPARE(report.value("checked").toInt(), 13);
        // The share of entries without a finding in percent: 2 of 13 is 200 / 13, which
        // whole-number division makes 15.
        QCOMPARE(report.value("score").toInt(), 200 / 13);
        // What the views list: names and, for weak ones, why.
        const QVariantMap items = report.value("items").toMap();
        // Of the 13 checked, the two without a finding are not described, which leaves 11.
        QCOMPARE(items.size(), 11);
        QVERIFY(!items.contains(id["Clean"]) && !items.contains(id["No password"]) && !items.contains(id["Recycled"]));
        const QVariantMap weak = items.value(id["Name"]).toMap();
        QCOMPARE(weak.value("service_name").toString(), QString("Name"));
        QCOMPARE(weak.value("warning").toString(), QString("Names and e-mail addresses are easy to guess"));
        QCOMPARE(weak.value("crack_time").toString(), QString("instantly"));
        // An unreadable password has no strength, shown as -1. A missing key would read as 0, so
        // the two can be told apart.
        QCOMPARE(items.value(id["Unreadable password"]).toMap().value("score").toInt(), -1);

        // Progress counts up to the whole, then the report; the property
        // keeps it, and the running flag went on and off.
        QVERIFY(progress.size() >= 1);
        QCOMPARE(progress.last().at(0).toInt(), 13);
        QCOMPARE(progress.last().at(1).toInt(), 13);
        // Steps may be reported in any number, so the test asks that the count doesn't go back and
        // ends at the total.
        for (qsizetype i = 1; i < progress.size(); ++i)
            QVERIFY(progress.at(i).at(0).toInt() >= progress.at(i - 1).at(0).toInt());
        // Exactly two changes, on and off; an extra signal without a change would be noticed here.
        QCOMPARE(running.size(), 2);
        QCOMPARE(bridge->property("healthCheckRunning").toBool(), false);
        QCOMPARE(bridge->property("healthReport").toMap(), report);
    }

    void breach_list_problems_leave_the_rest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << QDir(temp_root()).filePath("nowhere/pwned.txt");
        // An all-zero hash sorts before the others but is put last, so the break in the order is
        // at the very end of the file.
        QTest::newRow("not sorted") << write_breach_list("0000000000000000000000000000000000000000:1\r\n");
        QTest::newRow("not the format") << write_breach_list("a line of text\r\n0000");
        QTest::newRow("one line out of place") << write_breach_list({}, true);
        // A FIFO without a writer would block the worker in open() for good.
        const QString fifo = QDir(make_temp_dir("fifo")).filePath("pwned.txt");
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            qFatal("mkfifo failed");
        QTest::newRow("a FIFO") << fifo;
    }
    void breach_list_problems_leave_the_rest()
    {
        QFETCH(QString, path);
        call_void(bridge.get(), "setSetting", QString("breach_list_path"), path);
        const QVariantMap report = run_check();
        // The good list is put back before the first check, because a failed one leaves the
        // function and would hand the bad path to the tests that follow.
        call_void(bridge.get(), "setSetting", QString("breach_list_path"), write_breach_list());
        QVERIFY(!report.isEmpty());
        QVERIFY(!report.value("breach_error").toString().isEmpty());
        // An empty set of hits could also mean that nothing was found. This flag tells that apart
        // from a list that could not be used.
        QVERIFY(!report.value("breach_checked").toBool());
        QVERIFY(report.value("breached").toMap().isEmpty());
        QCOMPARE(strings(report.value("weak")), (QStringList{id["Weak"], id["Name"]}));
        QCOMPARE(report.value("reused").toList().size(), 2);
        QCOMPARE(report.value("checked").toInt(), 13);
    }

    void a_key_changed_elsewhere_is_refused()
    {
        // The account's vault salt is no longer the one this key came with:
        // nothing is decrypted (everything would read as unreadable).
        HealthCheck check(get_db_manager(), user_id, EncryptionService::from_key(QByteArray(32, 'k'), "other salt"),
                          {}, {});
        // Creating the object already starts the run. Its result is delivered through the event
        // loop, which doesn't turn until the wait below, so a spy made afterwards is early enough.
        QSignalSpy finished(&check, SIGNAL(finished(QVariantMap)));
        QVERIFY(finished.wait(20000));
        const QVariantMap report = finished.at(0).at(0).toMap();
        QVERIFY(report.value("error").toString().contains("master password was changed"));
        QCOMPARE(report.value("checked").toInt(), 0);
        // With a wrong key all the entries would fail to open. The list is empty because the run
        // stops before it tries them.
        QVERIFY(report.value("unreadable").toList().isEmpty());
    }

    void a_cancelled_computation_gives_nothing()
    {
        HealthInput input;
        // Needs an open vault, as the salt and the key come from the current encryption service.
        input.credentials = get_db_manager().get_credential_tokens(user_id, get_encryption_service()->salt());
        input.now = QDateTime::currentDateTime();
        std::atomic<bool> cancel{true};
        // The flag is set before the call, so the computation gives up and returns no value
        // instead of a partial report. With it cleared, the same input gives the full 13.
        QVERIFY(!compute_health_report(input, *get_encryption_service(), cancel).has_value());
        cancel = false;
        QCOMPARE(compute_health_report(input, *get_encryption_service(), cancel)->checked, 13);
    }

    void leaving_the_vault_drops_a_running_check_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::newRow("lock") << "lockVault";
        QTest::newRow("log out") << "logout";
        QTest::newRow("back to the accounts") << "signInBack";
    }
    void leaving_the_vault_drops_a_running_check()
    {
        QFETCH(QString, slot);
        unlock();
        // A finished run comes first, so there is a stored report that leaving the vault has to
        // clear.
        QVERIFY(!run_check().isEmpty());
        QVERIFY(!bridge->property("healthReport").toMap().isEmpty());

        // New spies, so the signals of the finished run are not counted.
        QSignalSpy ready(bridge.get(), SIGNAL(healthReportReady(QVariantMap)));
        QSignalSpy progress(bridge.get(), SIGNAL(healthProgress(int, int)));
        call_void(bridge.get(), "startHealthCheck");
        QVERIFY(bridge->property("healthCheckRunning").toBool());
        // In the same turn of the event loop: whatever the worker already
        // sent must not arrive.
        call_void(bridge.get(), qPrintable(slot));
        QCOMPARE(bridge->property("healthCheckRunning").toBool(), false);
        QVERIFY(bridge->property("healthReport").toMap().isEmpty());
        // Keeps the event loop turning for half a second, which gives late signals from the worker
        // the chance to arrive and fail the test.
        QTest::qWait(500);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(progress.size(), 0);
        // Nothing starts while locked.
        call_void(bridge.get(), "startHealthCheck");
        QCOMPARE(bridge->property("healthCheckRunning").toBool(), false);
        // Logging out and going back both leave the account, so it is selected again before
        // unlocking. The last run shows that a dropped check does not hinder the next.
        call_void(bridge.get(), "selectUser", user_id);
        QVERIFY(call<bool>(bridge.get(), "unlockVault", MASTER));
        QCOMPARE(run_check().value("checked").toInt(), 13);
    }

    // Dropping a check (what a lock does) does not wait for a run that is
    // stuck, here on a vault another program holds locked: it returns while
    // the run still waits, and the run's result, when it comes, is dropped.
    void dropping_a_stuck_check_does_not_wait()
    {
        unlock();
        {
            SQLite::Database holder(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
            holder.exec("BEGIN EXCLUSIVE");
            // The run gets a clone of the encryption service, so the bridge's own one stays in
            // place for the check at the end.
            auto check = std::make_unique<HealthCheck>(get_db_manager(), user_id, get_encryption_service()->clone(),
                                                       QStringList{}, QString());
            QSignalSpy finished(check.get(), SIGNAL(finished(QVariantMap)));
            QElapsedTimer timer;
            timer.start();
            // Destroyed while the lock is still held, and timed before the rollback. Releasing the
            // lock earlier would let the run finish, and the time would prove nothing.
            check.reset();
            // Waiting would have taken the run's whole busy time-out.
            QVERIFY2(timer.elapsed() < BUSY_TIMEOUT_MS / 2, qPrintable(QString::number(timer.elapsed())));
            holder.exec("ROLLBACK");
        }
        // The bridge's next check is unaffected.
        QCOMPARE(run_check().value("checked").toInt(), 13);
    }

    void strength_for_the_views()
    {
        // The words to look for are the account name, an empty value and a site. The empty one
        // must do no harm, and the password counts as weak because it is part of the name with a
        // year.
        const QVariantMap weak = call<QVariantMap>(bridge.get(), "passwordStrength", QString("Quarrington1987"),
                                                   QVariantList{NAME, QVariant(), QString("quarry.example")});
        QCOMPARE(weak.value("score").toInt(), 1);
        QCOMPARE(weak.value("warning").toString(), QString("Names and e-mail addresses are easy to guess"));
        QCOMPARE(weak.value("crack_time").toString(), QString("instantly"));
        QCOMPARE(weak.value("crack_text").toString(), QString("cracked instantly"));
        QCOMPARE(weak.value("label").toString(), QString("Weak"));
        QCOMPARE(weak.value("summary").toString(), QString("Weak"));
        QVERIFY(weak.value("guesses_log10").toDouble() > 0);
        const QVariantMap strong = call<QVariantMap>(bridge.get(), "passwordStrength",
                                                     QString("xK9#mQ2$vL7!pR4@tW8^zN5&"), QVariantList{});
        QCOMPARE(strong.value("score").toInt(), 4);
        QCOMPARE(strong.value("warning").toString(), QString());
        QCOMPARE(strong.value("crack_time").toString(), QString("centuries"));
        // The summary adds the time to crack for the strong password, while the weak one above
        // gets just its label.
        QCOMPARE(strong.value("summary").toString(), QString("Strong · centuries to crack"));
    }

    void wiping_drops_a_running_check()
    {
        unlock();
        QSignalSpy ready(bridge.get(), SIGNAL(healthReportReady(QVariantMap)));
        call_void(bridge.get(), "startHealthCheck");
        // Follows the start without a turn of the event loop between them, so the check is still
        // marked as running when the data goes.
        call_void(bridge.get(), "wipeAllData");
        QCOMPARE(bridge->property("healthCheckRunning").toBool(), false);
        QTest::qWait(500);
        QCOMPARE(ready.size(), 0);
        QVERIFY(bridge->property("healthReport").toMap().isEmpty());
    }
};

KESTRUNE_TEST_MAIN(TestHealthCheck)
#include "test_health_check.moc"
