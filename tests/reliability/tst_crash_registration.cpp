// SIGKILL at random points of a registration: afterwards the account either
// does not exist at all or exists whole (hash that verifies, 16-byte vault
// salt, its ten default settings), never half-made.
#include "reliability_support.h"
#include "support/test_env.h"

#include "database/db_manager.h"

#include <QtTest/QtTest>

using namespace kestrune;
using namespace kestrune::reliability;

// Proves that a registration is atomic while the file keeps growing: nothing is restored between
// runs, so accounts that survived earlier kills stay beside the new one. Each run registers its
// own email address, which ties the row count to that attempt alone. A bystander account seeded at
// the start is read back once after the loop, so it has lived through every kill.
class CrashRegistrationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killDuringRegistration();
};

void CrashRegistrationTest::killDuringRegistration()
{
    // An unset, non-numeric, zero or negative value falls back to 40 runs, since
    // qEnvironmentVariableIntValue returns 0 when it cannot parse.
    const int iterations = qEnvironmentVariableIntValue("KESTRUNE_CRASH_ITERATIONS") > 0
        ? qEnvironmentVariableIntValue("KESTRUNE_CRASH_ITERATIONS")
        : 40;
    const QString db = vault_path();
    DatabaseManager &storage = get_db_manager();
    // Other accounts in the same file must never be touched.
    const qint64 bystander = storage.register_vault(QStringLiteral("Other"), QStringLiteral("other@example.org"),
                                                    QStringLiteral("other password"));
    const QList<SeededCredential> theirs = seed_credentials(db, bystander, QStringLiteral("other password"), 50);

    const Calibration cal = calibrate({QStringLiteral("register"), QStringLiteral("Cal"),
                                       QStringLiteral("cal@example.org"), QStringLiteral("cal pw")});
    // Checked by name as well as by number, because a count of ten alone would accept a wrong key
    // in place of a missing one.
    const QStringList default_keys = {
        QStringLiteral("auto_lock_timer"),      QStringLiteral("lock_on_minimize"),
        QStringLiteral("clipboard_clear_time"), QStringLiteral("clear_clipboard_on_exit"),
        QStringLiteral("minimize_to_tray"),     QStringLiteral("close_to_minimize"),
        QStringLiteral("pin_code"),             QStringLiteral("failed_attempts_limit"),
        QStringLiteral("hide_passwords_default"), QStringLiteral("disable_screenshots")};

    KillStats stats;
    bool journal_mode_ok = true;
    int whole = 0, absent = 0;
    // With 40 runs, i % 3 gives Anywhere 14 turns and the other two 13 each.
    const KillAt plan[] = {KillAt::Anywhere, KillAt::InJournal, KillAt::LateHalf};
    for (int i = 0; i < iterations; ++i) {
        const QString email = QStringLiteral("reg%1@example.org").arg(i);
        const QString password = QStringLiteral("registration pw %1").arg(i);
        run_and_kill({QStringLiteral("register"), QStringLiteral("Person %1").arg(i), email, password}, plan[i % 3],
                     cal, stats, journal_mode_ok);
        const qint64 n = count_rows(db, QStringLiteral("SELECT count(*) FROM users WHERE email = ?"), {email});
        QVERIFY(n == 0 || n == 1);
        if (n == 1) {
            ++whole;
            // The helper returns one integer, so it serves to fetch the id as well; the count of 1
            // above guarantees that there is a row to read.
            const qint64 id = count_rows(db, QStringLiteral("SELECT id FROM users WHERE email = ?"), {email});
            QCOMPARE(count_rows(db, QStringLiteral("SELECT length(vault_salt) FROM users WHERE id = ?"), {id}), 16);
            QVERIFY(storage.verify_password(id, password));
            QCOMPARE(count_rows(db, QStringLiteral("SELECT count(*) FROM settings WHERE user_id = ?"), {id}), 10);
            for (const QString &key : default_keys)
                QVERIFY2(storage.get_setting(id, key).has_value(), qPrintable(key));
            // Dereferencing is fine here because the loop above has already required a value for
            // this key.
            QCOMPARE(*storage.get_setting(id, QStringLiteral("clipboard_clear_time")), QStringLiteral("30"));
        } else {
            ++absent;
        }
        // Settings without an owner would betray a half-made account even when its users row is
        // absent. NULL needs its own test, since NULL NOT IN (...) is not true in SQL and such
        // rows would go uncounted.
        QCOMPARE(count_rows(db, QStringLiteral("SELECT count(*) FROM settings WHERE user_id IS NULL OR user_id "
                                               "NOT IN (SELECT id FROM users)")),
                 0);
        QCOMPARE(integrity_check(db), QStringLiteral("ok"));
    }
    QCOMPARE(check_credentials(db, bystander, QStringLiteral("other password"), theirs), QString());
    QVERIFY2(journal_mode_ok, "a rollback journal left by a kill was readable by others");
    qInfo("registration: %s; accounts afterwards whole %d, absent %d", qPrintable(stats.summary()), whole, absent);
    QVERIFY(stats.kills > 0);
}

KESTRUNE_TEST_MAIN(CrashRegistrationTest)
#include "tst_crash_registration.moc"
