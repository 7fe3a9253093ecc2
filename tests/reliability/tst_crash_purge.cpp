// SIGKILL at random points of emptying the recycle bin: afterwards the bin
// is either untouched or empty, and every other credential reads back its
// original values.
#include "reliability_support.h"
#include "support/test_env.h"

#include "database/db_manager.h"

#include <QFile>
#include <QtTest/QtTest>

using namespace kestrune;
using namespace kestrune::reliability;

// Proves that a purge is all or nothing by starting every run from the same file. One account is
// seeded, the file is copied aside, and one undisturbed purge gives the timings passed to
// run_and_kill. Each run then restores the copy, interrupts a purge, and lets the number of rows
// left in the bin decide which list of credentials must read back.
class CrashPurgeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killDuringPurge();
};

void CrashPurgeTest::killDuringPurge()
{
    const int iterations = qEnvironmentVariableIntValue("KESTRUNE_CRASH_ITERATIONS") > 0
        ? qEnvironmentVariableIntValue("KESTRUNE_CRASH_ITERATIONS")
        : 40;
    const QString db = vault_path();
    const QString password = QStringLiteral("purge password");
    DatabaseManager &storage = get_db_manager();
    const qint64 uid = storage.register_vault(QStringLiteral("Purge"), QStringLiteral("purge@example.org"), password);
    const QList<SeededCredential> all = seed_credentials(db, uid, password, 2000, 2);
    QList<SeededCredential> kept;
    for (const SeededCredential &c : all)
        if (!c.deleted)
            kept.append(c);
    const qint64 binned = all.size() - kept.size();
    const QString pristine = db + QStringLiteral(".pristine");
    QVERIFY(QFile::copy(db, pristine));
    // The journal has to go too: SQLite could roll a leftover one back into the fresh copy and mix
    // two runs. The database is removed first because QFile::copy refuses to overwrite an existing
    // file.
    auto restore = [&] {
        QFile::remove(db + QStringLiteral("-journal"));
        QFile::remove(db);
        QVERIFY(QFile::copy(pristine, db));
    };

    const QStringList args = {QStringLiteral("purge"), QString::number(uid), password};
    const Calibration cal = calibrate(args);
    QCOMPARE(check_credentials(db, uid, password, kept), QString());

    KillStats stats;
    bool journal_mode_ok = true;
    int untouched = 0, emptied = 0;
    // With the default 40 runs, InJournal is used 20 times and the other two 10 times each.
    const KillAt plan[] = {KillAt::Anywhere, KillAt::InJournal, KillAt::LateHalf, KillAt::InJournal};
    for (int i = 0; i < iterations; ++i) {
        restore();
        run_and_kill(args, plan[i % 4], cal, stats, journal_mode_ok);
        const qint64 left = count_rows(db, QStringLiteral("SELECT count(*) FROM credentials WHERE is_deleted = 1"));
        // Any count strictly between 0 and binned means that only part of the purge was committed.
        QVERIFY2(left == 0 || left == binned, qPrintable(QStringLiteral("run %1: %2 left in the bin").arg(i).arg(left)));
        (left == 0 ? emptied : untouched)++;
        const QString diff = check_credentials(db, uid, password, left == 0 ? kept : all);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(i).arg(diff)));
        QCOMPARE(integrity_check(db), QStringLiteral("ok"));
    }
    QVERIFY2(journal_mode_ok, "a rollback journal left by a kill was readable by others");
    qInfo("purge of %lld recycled of 2000: %s; bin afterwards untouched %d, empty %d", binned,
          qPrintable(stats.summary()), untouched, emptied);
    // If every purge had finished before its kill, the checks above would prove nothing about
    // interruption.
    QVERIFY(stats.kills > 0);
}

KESTRUNE_TEST_MAIN(CrashPurgeTest)
#include "tst_crash_purge.moc"
