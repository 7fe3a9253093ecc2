// What each auto-lock setting means: when leaving the window locks, and
// after how long without input the vault locks by itself.
#include "session/auto_lock.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace kestrune;

class TestAutoLock : public QObject {
    Q_OBJECT

private slots:
    void policy_data()
    {
        QTest::addColumn<QString>("timer");
        QTest::addColumn<bool>("lock_on_minimize");
        QTest::addColumn<qint64>("idle_ms");
        QTest::addColumn<bool>("due");
        QTest::addColumn<bool>("on_leave");
        // The default: an open window left alone locks too.
        QTest::newRow("Immediately, 80 s idle") << "Immediately" << false << qint64(80000) << true << true;
        QTest::newRow("Immediately, at 60 s") << "Immediately" << true << qint64(60000) << true << true;
        QTest::newRow("Immediately, 59 s") << "Immediately" << true << qint64(59999) << false << true;
        QTest::newRow("1 minute") << "1 minute" << false << qint64(60000) << true << false;
        QTest::newRow("1 minute, not yet") << "1 minute" << false << qint64(59000) << false << false;
        QTest::newRow("1 hour, with minimise") << "1 hour" << true << qint64(3600000) << true << true;
        QTest::newRow("Never") << "Never" << false << qint64(864000000) << false << false;
        QTest::newRow("Never, with minimise") << "Never" << true << qint64(864000000) << false << true;
        // A value this version does not know stays on the safe side.
        QTest::newRow("unknown value") << "2 weeks" << false << qint64(60000) << true << true;
        QTest::newRow("empty value") << "" << false << qint64(60000) << true << true;
    }
    void policy()
    {
        QFETCH(QString, timer);
        QFETCH(bool, lock_on_minimize);
        QFETCH(qint64, idle_ms);
        QFETCH(bool, due);
        QFETCH(bool, on_leave);
        const auto_lock::Policy p = auto_lock::policy(timer, lock_on_minimize);
        QCOMPARE(auto_lock::idle_lock_due(p, idle_ms), due);
        QCOMPARE(p.on_window_leave, on_leave);
    }
};

KESTRUNE_TEST_MAIN(TestAutoLock)
#include "test_auto_lock.moc"
