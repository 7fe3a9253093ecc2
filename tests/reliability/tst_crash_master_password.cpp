// SIGKILL at random points of a master-password change on a vault of 2000
// credentials, again and again on the same file: after every kill the vault
// opens with exactly one of the two passwords, and under that one every
// credential reads back its original values.
#include "reliability_support.h"
#include "support/test_env.h"

#include "database/db_manager.h"

#include <QtTest/QtTest>

using namespace kestrune;
using namespace kestrune::reliability;

class CrashMasterPasswordTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killDuringChange();
};

void CrashMasterPasswordTest::killDuringChange()
{
    const int iterations = qEnvironmentVariableIntValue("KESTRUNE_CRASH_ITERATIONS") > 0
        ? qEnvironmentVariableIntValue("KESTRUNE_CRASH_ITERATIONS")
        : 40;
    const QString db = vault_path();
    DatabaseManager &storage = get_db_manager();
    QString current = QStringLiteral("first master ✓");
    const qint64 uid = storage.register_vault(QStringLiteral("Crash"), QStringLiteral("crash@example.org"), current);
    const QList<SeededCredential> originals = seed_credentials(db, uid, current, 2000, 7);

    // One undisturbed change tells how long the operation and its journal last.
    QString next = QStringLiteral("master 0");
    const Calibration cal = calibrate({QStringLiteral("change"), QString::number(uid), current, next});
    QVERIFY(storage.verify_password(uid, next));
    current = next;
    QCOMPARE(check_credentials(db, uid, current, originals), QString());

    KillStats stats;
    bool journal_mode_ok = true;
    const KillAt plan[] = {KillAt::Anywhere, KillAt::InJournal, KillAt::LateHalf, KillAt::InJournal};
    for (int i = 1; i <= iterations; ++i) {
        next = QStringLiteral("master %1 é").arg(i);
        run_and_kill({QStringLiteral("change"), QString::number(uid), current, next}, plan[i % 4], cal, stats,
                     journal_mode_ok);
        const bool old_ok = storage.verify_password(uid, current);
        const bool new_ok = storage.verify_password(uid, next);
        QVERIFY2(old_ok != new_ok, qPrintable(QStringLiteral("run %1: old %2, new %3").arg(i).arg(old_ok).arg(new_ok)));
        if (new_ok)
            current = next;
        const QString diff = check_credentials(db, uid, current, originals);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(i).arg(diff)));
        QCOMPARE(integrity_check(db), QStringLiteral("ok"));
    }
    QVERIFY2(journal_mode_ok, "a rollback journal left by a kill was readable by others");
    qInfo("master-password change on 2000 credentials: %s (calibration: %lld ms, journal %lld ms)",
          qPrintable(stats.summary()), cal.op_ms, cal.journal_ms);
    QVERIFY(stats.kills > 0);
}

KESTRUNE_TEST_MAIN(CrashMasterPasswordTest)
#include "tst_crash_master_password.moc"
