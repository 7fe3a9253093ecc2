// The tries a PIN has left, what the unlock screen says about them, and the
// one master-password question of the PIN settings.
#include "controllers/main_controller.h"
#include "controllers/pin_tries.h"
#include "controllers/recent_confirmation.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTimeZone>

using namespace kestrune;
using namespace kestrune::test;

// Exercises the PIN logic at two levels. The table-driven slots call pin_tries and
// RecentConfirmation directly, Qt Test running each once per row of its _data slot, and the last
// slot drives the same rules through MainController.
class TestPinTries : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void text_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("text");
        QTest::newRow("none yet") << 0 << 5 << "";
        QTest::newRow("one wrong") << 1 << 4 << "4 tries left before the PIN is removed.";
        QTest::newRow("before the last") << 4 << 1 << "Last try: one more wrong PIN removes the PIN.";
        QTest::newRow("removed") << 5 << 0 << "";
        // Nine failures are more than the five tries, so the count stops at 0 instead of becoming
        // 5 - 9 = -4.
        QTest::newRow("more than five (an older file)") << 9 << 0 << "";
    }
    void text()
    {
        QFETCH(int, failures);
        QFETCH(int, left);
        QFETCH(QString, text);
        QCOMPARE(pin_tries::left(failures), left);
        // Takes the count expected by the row, not the result of pin_tries::left(), so the wording
        // is checked on its own.
        QCOMPARE(pin_tries::text(left), text);
    }

    void recent_confirmation_data()
    {
        QTest::addColumn<qint64>("account");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("holds");
        QTest::newRow("at once") << qint64(7) << 0 << true;
        QTest::newRow("within two minutes") << qint64(7) << 119 << true;
        // The end of the window is exclusive: 119 seconds after the confirmation still holds,
        // exactly 120 does not.
        QTest::newRow("two minutes on") << qint64(7) << 120 << false;
        QTest::newRow("another account") << qint64(8) << 1 << false;
        // A moment before the confirmation is refused, or setting the clock back would stretch the
        // two minutes.
        QTest::newRow("clock went back") << qint64(7) << -5 << false;
    }
    void recent_confirmation()
    {
        QFETCH(qint64, account);
        QFETCH(int, after);
        QFETCH(bool, holds);
        // The time is handed in as an argument, so the limits are tested to the second without
        // waiting.
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc());
        RecentConfirmation confirmation;
        QVERIFY(!confirmation.holds(7, at));
        confirmation.confirmed(7, at);
        QCOMPARE(confirmation.holds(account, at.addSecs(after)), holds);
        confirmation.clear();
        // Account 7 at this very moment held before clear(), so the refusal comes from clearing
        // and not from age or account.
        QVERIFY(!confirmation.holds(7, at));
    }

    // The bridge counts down with each wrong PIN, a right one restores
    // every try, and a lock ends the master password's confirmation.
    void bridge_counts_tries_and_asks_again_after_a_lock()
    {
        MainController bridge;
        const QString master = QStringLiteral("pin tries master");
        QVERIFY(call<bool>(&bridge, "registerVault", QString("Pin"), unique_email("pin"), master));
        // No PIN has been set yet, and that also reads as 0 tries.
        QCOMPARE(bridge.property("pinTriesLeft").toInt(), 0);
        // Registering with the master password does not count as confirming it.
        QVERIFY(!call<bool>(&bridge, "masterPasswordConfirmedRecently"));
        QVERIFY(call<bool>(&bridge, "verifyMasterPassword", master));
        QVERIFY(call<bool>(&bridge, "masterPasswordConfirmedRecently"));
        call_void(&bridge, "setPin", QString("135790"));
        QCOMPARE(bridge.property("pinTriesLeft").toInt(), 5);
        call_void(&bridge, "lockVault");
        QVERIFY(!call<bool>(&bridge, "masterPasswordConfirmedRecently"));
        // Created after setPin and lockVault, so signals from those calls are not counted.
        QSignalSpy changed(&bridge, SIGNAL(pinTriesLeftChanged()));
        // Stops after four wrong PINs, because a fifth would use up the last try and the right PIN
        // below could no longer be accepted.
        for (int left = 4; left >= 1; --left) {
            QVERIFY(!call<bool>(&bridge, "verifyPin", QString("000000")));
            QCOMPARE(bridge.property("pinTriesLeft").toInt(), left);
        }
        QVERIFY(changed.count() >= 4);
        QCOMPARE(bridge.property("pinTriesText").toString(), QString("Last try: one more wrong PIN removes the PIN."));
        QVERIFY(call<bool>(&bridge, "verifyPin", QString("135790")));
        QCOMPARE(bridge.property("pinTriesLeft").toInt(), 5);
        QCOMPARE(bridge.property("pinTriesText").toString(), QString());
        QVERIFY2(!call<bool>(&bridge, "masterPasswordConfirmedRecently"), "a PIN unlock confirms nothing");
    }
};

KESTRUNE_TEST_MAIN(TestPinTries)
#include "test_pin_tries.moc"
