// Two instances on one vault: concurrent writers lose nothing, a write made
// with a key that the other instance has replaced (master-password change)
// stores nothing, is reported, and locks the vault, and writes made while the
// other instance changes the master password are either kept under the new
// key or reported.
#include "reliability_support.h"
#include "support/test_env.h"

#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"

#include <QSet>
#include <QThread>

#include <algorithm>
#include <memory>
#include <QSignalSpy>
#include <QtTest/QtTest>

using namespace kestrune;
using namespace kestrune::reliability;

// Helper processes play the other instance, and their output lines and exit codes are the
// evidence; the test process then reads the vault itself to see what was stored. Every test
// registers accounts with emails of its own and queries by user id, so the tests can share one
// vault file.
class TwoInstancesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { bridge_ = std::make_unique<MainController>(); }
    void cleanupTestCase() { bridge_.reset(); }
    void concurrentAddsLoseNothing();
    void writeAfterOtherChangedPassword_data();
    void writeAfterOtherChangedPassword();
    void writesDuringChangeAreKeptOrReported_data();
    void writesDuringChangeAreKeptOrReported();

private:
    // Shared by all rows of writeAfterOtherChangedPassword, so each row has to end logged out.
    std::unique_ptr<MainController> bridge_;
};

// Starts both writers before waiting for either, so that their writes can overlap, then checks in
// three ways that nothing was lost: by the row count, by the set of names and by the fields of
// each row.
void TwoInstancesTest::concurrentAddsLoseNothing()
{
    const QString db = vault_path();
    const QString password = QStringLiteral("shared password");
    const qint64 uid = get_db_manager().register_vault(QStringLiteral("Two"), QStringLiteral("two@example.org"),
                                                       password);
    const int per_process = 120;
    Helper a, b;
    a.start({QStringLiteral("add"), QString::number(uid), password, QString::number(per_process), QStringLiteral("A")});
    b.start({QStringLiteral("add"), QString::number(uid), password, QString::number(per_process), QStringLiteral("B")});
    QVERIFY(a.wait_for_exit(400000));
    QVERIFY(b.wait_for_exit(400000));
    for (Helper *h : {&a, &b}) {
        QVERIFY2(h->exit_status() == QProcess::NormalExit && h->exit_code() == 0, h->stderr_text().constData());
        // No write was refused on the way: each saw no storage failure.
        QVERIFY2(h->has_line(QStringLiteral("done 0")), h->stdout_text().constData());
    }

    QCOMPARE(count_rows(db, QStringLiteral("SELECT count(*) FROM credentials WHERE user_id = ?"), {uid}),
             2 * per_process);
    // Reading the rows back needs this account's key as the process-wide current service. It is
    // cleared right after the read, so no key stays behind for later tests.
    initialize_encryption(password, uid);
    const QVariantList rows = to_records(get_db_manager().get_all_credentials(uid));
    clear_encryption();
    QSet<QString> names;
    int alternations = 0;  // how often the writer changes along the ids
    QChar last_writer;
    for (const QVariant &v : rows) {
        const QVariantMap r = v.toMap();
        const QString name = r.value(QStringLiteral("service_name")).toString();
        // Both values derive from the name: a row named A-7 must hold "pw-A-7" and "notes of A-7".
        // A row that mixed the fields of two writes would fail here.
        QCOMPARE(r.value(QStringLiteral("password")).toString(), QStringLiteral("pw-") + name);
        QCOMPARE(r.value(QStringLiteral("notes")).toString(), QStringLiteral("notes of ") + name);
        names.insert(name);
        // The null check skips the first row, which has no predecessor. Writers in the order A, A,
        // B, A count as 2 changes. The number is only logged, since scheduling decides it and a
        // run without overlap is no failure.
        if (!last_writer.isNull() && name.at(0) != last_writer)
            ++alternations;
        last_writer = name.at(0);
    }
    qInfo("%d rows from two writers, the writer alternating %d times along the ids", int(rows.size()), alternations);
    // names is a set, so a duplicated row could satisfy the count above but would show here as a
    // missing name.
    for (int i = 0; i < per_process; ++i) {
        QVERIFY(names.contains(QStringLiteral("A-%1").arg(i)));
        QVERIFY(names.contains(QStringLiteral("B-%1").arg(i)));
    }
    QCOMPARE(integrity_check(db), QStringLiteral("ok"));
}

void TwoInstancesTest::writeAfterOtherChangedPassword_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("add credential") << QStringLiteral("add");
    QTest::newRow("edit password") << QStringLiteral("edit");
    QTest::newRow("edit notes") << QStringLiteral("notes");
    QTest::newRow("change master password") << QStringLiteral("change");
}

// Opens the vault under the old password, lets a helper change that password, then attempts one
// write from the session that is still open. The outcome is checked twice: in what the controller
// reports, and in what the file holds after a new unlock.
void TwoInstancesTest::writeAfterOtherChangedPassword()
{
    QFETCH(QString, operation);
    const QString db = vault_path();
    MainController &bridge = *bridge_;
    const QString email = operation + QStringLiteral("@example.org");
    const QString before = QStringLiteral("before ") + operation, after = QStringLiteral("after ") + operation;
    QVERIFY(bridge.registerVault(QStringLiteral("Stale"), email, before));
    const qint64 uid = bridge.activeUserId();
    bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("Bank")},
                          {QStringLiteral("password"), QStringLiteral("bank secret")},
                          {QStringLiteral("notes"), QStringLiteral("bank notes")}});
    QCOMPARE(bridge.filteredCredentials().size(), 1);
    QVariantMap record = bridge.filteredCredentials().constFirst().toMap();

    // The other instance changes the master password meanwhile.
    Helper other;
    other.start({QStringLiteral("change"), QString::number(uid), before, after});
    QVERIFY(other.wait_for_exit());
    QVERIFY2(other.has_line(QStringLiteral("done 1")), other.stderr_text().constData());

    // Attached only now, so that it counts failures of the stale write and none from the set-up.
    QSignalSpy failures(&bridge, &MainController::storageFailed);
    if (operation == QLatin1String("add")) {
        bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("Late")},
                              {QStringLiteral("password"), QStringLiteral("late secret")}});
    } else if (operation == QLatin1String("edit")) {
        record[QStringLiteral("password")] = QStringLiteral("edited secret");
        bridge.updateCredential(record);
    } else if (operation == QLatin1String("notes")) {
        record[QStringLiteral("notes")] = QStringLiteral("edited notes");
        bridge.updateCredential(record);
    } else {
        // The user, told of the change, types the new password as the old one.
        QVERIFY(!bridge.changeMasterPassword(after, QStringLiteral("third password")));
    }
    // A refused master-password change is reported through the return value, so the signal and the
    // lock are asserted just for the other three rows.
    if (operation != QLatin1String("change")) {
        QCOMPARE(failures.size(), 1);
        const QString reason = failures.constFirst().constFirst().toString();
        QVERIFY(!reason.isEmpty());
        QVERIFY(!reason.contains(before) && !reason.contains(after));
        QVERIFY(bridge.isLocked());
    }

    // Nothing made under the old key reached the file: the other instance's
    // password opens it and everything reads as before.
    QVERIFY(get_db_manager().verify_password(uid, after));
    QVERIFY(!get_db_manager().verify_password(uid, QStringLiteral("third password")));
    QCOMPARE(count_rows(db, QStringLiteral("SELECT count(*) FROM credentials WHERE user_id = ?"), {uid}), 1);
    // In the change row the vault may still be open. Locking it first makes the checks below go
    // through an unlock with the new password rather than rely on the session already open.
    if (!bridge.isLocked())
        bridge.lockVault();
    QVERIFY(bridge.unlockVault(after));
    QCOMPARE(bridge.filteredCredentials().size(), 1);
    const QVariantMap now = bridge.filteredCredentials().constFirst().toMap();
    QCOMPARE(now.value(QStringLiteral("password")).toString(), QStringLiteral("bank secret"));
    QCOMPARE(now.value(QStringLiteral("notes")).toString(), QStringLiteral("bank notes"));
    bridge.logout();
}

void TwoInstancesTest::writesDuringChangeAreKeptOrReported_data()
{
    // The delay counts from the writer's "go" line, so the change meets the writer right at its
    // start or after it has been running for a while.
    QTest::addColumn<int>("delay_ms");
    QTest::newRow("change at once") << 0;
    QTest::newRow("change after 200 ms") << 200;
    QTest::newRow("change after 700 ms") << 700;
}

// Runs a writer and a password change side by side, turns the writer's log into sets of permitted
// values, and compares these with what the vault reads under the new password. The log is the only
// record of which writes succeeded, so its line format and the parser here must stay in step.
void TwoInstancesTest::writesDuringChangeAreKeptOrReported()
{
    QFETCH(int, delay_ms);
    const QString db = vault_path();
    const QString before = QStringLiteral("before the change"), after = QStringLiteral("after the change");
    const qint64 uid = get_db_manager().register_vault(
        QStringLiteral("Racer"), QStringLiteral("racer%1@example.org").arg(delay_ms), before);
    const QList<SeededCredential> seeded = seed_credentials(db, uid, before, 1000, 9);
    QList<qint64> seeded_ids;
    for (const SeededCredential &c : seeded)
        seeded_ids.append(c.id);
    seed_fields(db, uid, before, seeded_ids);

    // One instance adds and edits without pause; the other changes the
    // master password meanwhile. The writer stops once its vault locks.
    Helper writer;
    writer.start({QStringLiteral("writer"), QString::number(uid), before, QStringLiteral("60")});
    QVERIFY(writer.wait_for_line(QStringLiteral("go")));
    QThread::msleep(static_cast<unsigned long>(delay_ms));
    Helper changer;
    changer.start({QStringLiteral("change"), QString::number(uid), before, after});
    QVERIFY(changer.wait_for_exit());
    QVERIFY2(changer.has_line(QStringLiteral("done 1")), changer.stderr_text().constData());
    QVERIFY(writer.wait_for_exit(120000));
    QVERIFY2(writer.exit_status() == QProcess::NormalExit && writer.exit_code() == 0,
             (QByteArray("exit ") + QByteArray::number(writer.exit_code()) + ' ' + writer.stderr_text() + '\n'
              + writer.stdout_text().right(400))
                 .constData());
    QVERIFY(get_db_manager().verify_password(uid, after));

    // What each credential may read now: its seeded values, replaced by each
    // edit that succeeded; a reported edit may or may not have landed.
    QHash<qint64, QSet<QString>> allowed;  // password values; notes follow them
    QHash<qint64, QSet<QString>> ever;     // every password a credential may have held
    for (const SeededCredential &c : seeded)
        allowed[c.id] = {c.password};
    QSet<QString> added, reported_adds;
    int ok = 0, failed = 0;
    // Lines of interest read "ok add NAME" or "failed edit ID PASSWORD", with either verdict
    // possible for both operations; anything else, such as "go", is skipped.
    for (const QByteArray &line : writer.stdout_text().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 3 || (f[0] != "ok" && f[0] != "failed"))
            continue;
        const bool succeeded = f[0] == "ok";
        succeeded ? ++ok : ++failed;
        if (f[1] == "add") {
            (succeeded ? added : reported_adds).insert(QString::fromUtf8(f[2]));
        } else if (f[1] == "edit" && f.size() == 4) {
            QSet<QString> &values = allowed[f[2].toLongLong()];
            // Recorded whether or not the edit succeeded: a reported edit may have landed and then
            // been replaced, which puts its password in the history.
            ever[f[2].toLongLong()].insert(QString::fromUtf8(f[3]));
            // A successful edit rules out all earlier values, while a reported one only adds a
            // candidate. Starting from {p}, a failed edit to x gives {p, x}, and a successful edit
            // to y after that gives {y}.
            if (succeeded)
                values.clear();
            values.insert(QString::fromUtf8(f[3]));
        }
    }
    qInfo("delay %d ms: %d writes kept, %d reported", delay_ms, ok, failed);
    // Both counters must be above zero, or the change fell outside the writer's activity and the
    // row tested no race.
    QVERIFY2(ok > 0, "the writer wrote nothing before the change");
    // The writer was still writing when the change committed: its next
    // write was refused and reported.
    QVERIFY2(failed > 0, "the writer never met the change");

    const QHash<qint64, SeededCredential> stored = read_credentials(db, uid, after);
    QSet<QString> stored_adds;
    for (const SeededCredential &c : stored) {
        // Every credential opens under the new password.
        QVERIFY2(c.password != QLatin1String(PLACEHOLDER_DECRYPTION_FAILED)
                     && c.notes != QLatin1String(PLACEHOLDER_DECRYPTION_FAILED),
                 qPrintable(QStringLiteral("credential %1 (%2) does not open").arg(c.id).arg(c.service_name)));
        // Seeded credentials are matched by id, the writer's adds by name, since the log gives no
        // id for an add.
        if (allowed.contains(c.id)) {
            QVERIFY2(allowed[c.id].contains(c.password),
                     qPrintable(QStringLiteral("credential %1 reads \"%2\": an edit was lost").arg(c.id).arg(c.password)));
            // Password and notes are edited together, so a password "edit-5" needs the notes
            // "notes-edit-5". Any other permitted password is the seeded one and needs the seeded
            // notes; a mismatch would mean a half-applied edit.
            const QString want_notes = c.password.startsWith(QLatin1String("edit-"))
                ? QStringLiteral("notes-") + c.password
                : std::find_if(seeded.cbegin(), seeded.cend(), [&](const SeededCredential &s) { return s.id == c.id; })->notes;
            QCOMPARE(c.notes, want_notes);
        } else {
            QVERIFY2(added.contains(c.service_name) || reported_adds.contains(c.service_name),
                     qPrintable(c.service_name));
            QCOMPARE(c.password, QStringLiteral("pw-") + c.service_name);
            QCOMPARE(c.notes, QStringLiteral("notes-") + c.service_name);
            stored_adds.insert(c.service_name);
        }
    }
    for (const SeededCredential &c : seeded)
        QVERIFY2(stored.contains(c.id), "a seeded credential vanished");
    // Names in reported_adds are left out, as those writes may rightly be absent.
    for (const QString &name : std::as_const(added))
        QVERIFY2(stored_adds.contains(name), qPrintable(name + QStringLiteral(" was added without a failure and is gone")));

    // Earlier passwords and field values were re-sealed with the rest: each
    // opens under the new password and is what the credential held.
    for (const SeededCredential &c : seeded)
        ever[c.id].insert(c.password);
    const QList<StoredExtra> history = read_history(db, uid, after);
    // An empty history would let the loop below pass without checking anything.
    QVERIFY2(!history.isEmpty(), "no edit replaced a password");
    for (const StoredExtra &e : history)
        QVERIFY2(ever.value(e.credential_id).contains(e.text),
                 qPrintable(QStringLiteral("credential %1 has the earlier password \"%2\"").arg(e.credential_id).arg(e.text)));
    const QList<StoredExtra> fields = read_fields(db, uid, after);
    // One field was seeded per credential, and neither the edits nor the password change may alter
    // it: credential 12 must still read "code-12".
    QCOMPARE(fields.size(), seeded.size());
    for (const StoredExtra &f : fields)
        QCOMPARE(f.text, QStringLiteral("code-%1").arg(f.credential_id));
    QCOMPARE(integrity_check(db), QStringLiteral("ok"));
}

KESTRUNE_TEST_MAIN(TwoInstancesTest)
#include "tst_two_instances.moc"
