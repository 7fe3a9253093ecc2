// The shared failed-attempt counter.
#include "session/lockout.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace kestrune;

// Drives a Lockout by hand through note_failure(), note_success() and tick(). No timer runs, so
// the thirty seconds pass as thirty direct calls.
class TestLockout : public QObject {
    Q_OBJECT

private slots:
    void fifthFailureStartsThirtySeconds()
    {
        Lockout lockout;
        // With ATTEMPTS at 5 this covers failures 1 to 4, which are counted but lock nothing.
        for (int i = 1; i < Lockout::ATTEMPTS; ++i) {
            QVERIFY(!lockout.note_failure());
            QCOMPARE(lockout.failed_attempts(), i);
            QVERIFY(!lockout.locked_out());
        }
        // The return value is true just for the failure that starts the lockout.
        QVERIFY(lockout.note_failure());
        QCOMPARE(lockout.failed_attempts(), 5);
        QCOMPARE(lockout.remaining(), 30);
        // Twenty-nine ticks bring the remaining time from 30 to 1; the count stays at 5 all the
        // while.
        for (int left = 29; left > 0; --left) {
            const Lockout::Tick tick = lockout.tick();
            QVERIFY(tick.remaining_changed);
            QVERIFY(!tick.ended);
            QCOMPARE(lockout.remaining(), left);
            QCOMPARE(lockout.failed_attempts(), 5);
        }
        // The thirtieth tick goes from 1 to 0 and reports both the change and the end.
        const Lockout::Tick last = lockout.tick();
        QVERIFY(last.remaining_changed && last.ended);
        QVERIFY(!lockout.locked_out());
        QCOMPARE(lockout.failed_attempts(), 0);
        // A new run needs five failures again.
        QVERIFY(!lockout.note_failure());
        QCOMPARE(lockout.failed_attempts(), 1);
    }

    void rightAnswerEndsTheRun_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("changed");
        // note_success() returns whether the count changed, so with nothing to clear it is false.
        QTest::newRow("after none") << 0 << false;
        QTest::newRow("after one") << 1 << true;
        QTest::newRow("after four") << 4 << true;
    }

    void rightAnswerEndsTheRun()
    {
        QFETCH(int, failures);
        QFETCH(bool, changed);
        Lockout lockout;
        for (int i = 0; i < failures; ++i)
            lockout.note_failure();
        QCOMPARE(lockout.note_success(), changed);
        QCOMPARE(lockout.failed_attempts(), 0);
        QVERIFY(!lockout.locked_out());
    }

    void tickWithoutLockoutOnlyResets()
    {
        Lockout lockout;
        lockout.note_failure();
        // One failure and no lockout: the remaining time was already 0 and does not change, yet
        // the tick still reports an end and takes the count from 1 to 0.
        const Lockout::Tick tick = lockout.tick();
        QVERIFY(!tick.remaining_changed);
        QVERIFY(tick.ended);
        QCOMPARE(lockout.failed_attempts(), 0);
    }
};

KESTRUNE_TEST_MAIN(TestLockout)
#include "test_lockout.moc"
