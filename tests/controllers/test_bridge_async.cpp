// The asynchronous slots: the window's event loop keeps running while a key
// derivation runs, the bridge then signals exactly as the synchronous slot
// does, a second call is refused while one runs, and locking, logging out or
// exiting during one waits for it and keeps nothing it made.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const char *FINISHED = SIGNAL(operationFinished(QString, bool, QString));
const QStringList ASYNC_ONLY = {"lastActionTimeChanged", "operationRunningChanged", "operationFinished"};

struct AsyncResult {
    QString operation;
    bool ok = false;
    QString message;
    int ticks_while_running = 0;  // timer shots delivered while it ran
    QStringList names;            // every signal, in order
};

// Starts an asynchronous call and spins the event loop until it answers.
AsyncResult run_async(MainController *bridge, const std::function<void()> &start)
{
    AsyncResult r;
    SignalRecorder rec(bridge);
    QSignalSpy done(bridge, FINISHED);
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (bridge->property("operationRunning").toBool())
            ++r.ticks_while_running;
    });
    timer.start();
    start();
    if (done.isEmpty())
        done.wait(60000);
    if (!done.isEmpty()) {
        r.operation = done.first().at(0).toString();
        r.ok = done.first().at(1).toBool();
        r.message = done.first().at(2).toString();
    }
    r.names = rec.names();
    return r;
}

} // namespace

class TestBridgeAsync : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    QString master = QStringLiteral("async master");
    const QString pin = QStringLiteral("135790");

    void lock() { call_void(bridge.get(), "lockVault"); }
    void fresh_account()
    {
        bridge = std::make_unique<MainController>();
        master = QStringLiteral("async master");
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Async"), unique_email("async"), master));
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "One"}, {"password", "pw1"}});
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Two"}, {"notes", "n2"}});
    }

private Q_SLOTS:
    void cleanup() { bridge.reset(); }

    // Each row runs the synchronous slot, puts the bridge back in the same
    // state, runs the asynchronous form, and compares the signals.
    void async_form_signals_as_the_synchronous_slot_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::newRow("unlock") << "unlockVault" << true << "";
        QTest::newRow("unlock, wrong password") << "unlockVault" << false << "wrong password";
        QTest::newRow("PIN unlock") << "unlockWithPin" << true << "";
        QTest::newRow("PIN unlock, wrong PIN") << "unlockWithPin" << false << "wrong PIN";
        QTest::newRow("set PIN") << "setPin" << true << "";
        QTest::newRow("master-password change with a PIN") << "changeMasterPassword" << true << "";
        QTest::newRow("master-password change, wrong old password") << "changeMasterPassword" << false << "wrong password";
        QTest::newRow("registration") << "registerVault" << true << "";
        QTest::newRow("master-password check") << "verifyMasterPassword" << true << "";
        QTest::newRow("master-password check, wrong") << "verifyMasterPassword" << false << "wrong password";
    }
    void async_form_signals_as_the_synchronous_slot()
    {
        QFETCH(QString, operation);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        fresh_account();
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const bool wrong = !ok;
        MainController *b = bridge.get();

        std::function<void()> prepare = [] {};
        std::function<bool()> sync;
        std::function<void()> async;
        if (operation == "unlockVault") {
            prepare = [&] { lock(); };
            const QString pw = wrong ? QString("not it") : master;
            sync = [b, pw] { return call<bool>(b, "unlockVault", pw); };
            async = [b, pw] { call_void(b, "unlockVaultAsync", pw); };
        } else if (operation == "unlockWithPin") {
            call_void(b, "setPin", pin);
            prepare = [&] { lock(); };
            const QString p = wrong ? QString("000000") : pin;
            sync = [b, p] { return call<bool>(b, "verifyPin", p); };
            async = [b, p] { call_void(b, "unlockWithPinAsync", p); };
        } else if (operation == "setPin") {
            sync = [b, this] { call_void(b, "setPin", pin); return true; };
            async = [b, this] { call_void(b, "setPinAsync", pin); };
        } else if (operation == "changeMasterPassword") {
            // The PIN set before each change is removed by it (four settingsChanged).
            prepare = [&] { call_void(b, "setPin", pin); };
            sync = [b, this, wrong] {
                const QString next = master + "+";
                const bool done = call<bool>(b, "changeMasterPassword", wrong ? QString("nope") : master, next);
                if (done)
                    master = next;
                return done;
            };
            async = [b, this, wrong] {
                call_void(b, "changeMasterPasswordAsync", wrong ? QString("nope") : master, master + "+");
            };
        } else if (operation == "verifyMasterPassword") {
            // One wrong unlock first, so a right answer has a count to reset.
            prepare = [b] { QVERIFY(!call<bool>(b, "unlockVault", QString("typo"))); };
            const QString pw = wrong ? QString("not it") : master;
            sync = [b, pw] { return call<bool>(b, "verifyMasterPassword", pw); };
            async = [b, pw] { call_void(b, "verifyMasterPasswordAsync", pw); };
        } else {
            prepare = [b] { call_void(b, "logout"); };
            sync = [b] { return call<bool>(b, "registerVault", QString("Sync"), unique_email("sync"), QString("pw s")); };
            async = [b] { call_void(b, "registerVaultAsync", QString("Async"), unique_email("async"), QString("pw a")); };
        }

        prepare();
        SignalRecorder rec(b);
        QCOMPARE(sync(), ok);
        const QStringList expected = rec.names_without(ASYNC_ONLY);

        prepare();
        const AsyncResult r = run_async(b, async);
        QCOMPARE(r.operation, operation);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.message, message);
        QVERIFY2(r.ticks_while_running > 0, qPrintable(tag + ": the event loop stood still"));
        QStringList seen = r.names;
        seen.removeAll("lastActionTimeChanged");
        // Started, then the synchronous slot's signals, then the answer.
        QCOMPARE(seen.first(), QString("operationRunningChanged"));
        QCOMPARE(seen.mid(1, seen.size() - 3), expected);
        QCOMPARE(seen.mid(seen.size() - 2), QStringList({"operationFinished", "operationRunningChanged"}));
        QCOMPARE(bridge->property("operationRunning").toBool(), false);

        if (operation == "changeMasterPassword" && ok) {
            // The open session reads its fields under the new key at once.
            const QVariantMap one = find_record(bridge->property("filteredCredentials").toList(), "service_name", "One");
            QCOMPARE(one.value("password").toString(), QString("pw1"));
            QVERIFY(call<bool>(b, "copyField", one.value("id").toString(), QString("password")));
            lock();
            QVERIFY(call<bool>(b, "unlockVault", master + "+"));
            QCOMPARE(bridge->property("isPinSet").toBool(), false);
            const QVariantMap two = find_record(bridge->property("filteredCredentials").toList(), "service_name", "Two");
            QCOMPARE(two.value("notes").toString(), QString("n2"));
        }
    }

    void second_call_while_one_runs_is_refused()
    {
        fresh_account();
        call_void(bridge.get(), "setPin", pin);
        lock();
        QSignalSpy done(bridge.get(), FINISHED);
        call_void(bridge.get(), "unlockVaultAsync", master);
        QVERIFY(bridge->property("operationRunning").toBool());
        call_void(bridge.get(), "unlockWithPinAsync", pin);
        call_void(bridge.get(), "setPinAsync", pin);
        call_void(bridge.get(), "changeMasterPasswordAsync", master, QString("x"));
        call_void(bridge.get(), "registerVaultAsync", QString("B"), unique_email("b"), QString("b"));
        QCOMPARE(done.count(), 4);
        for (const QList<QVariant> &answer : done) {
            QCOMPARE(answer.at(1).toBool(), false);
            QCOMPARE(answer.at(2).toString(), QString("busy"));
        }
        QVERIFY(done.wait(60000));
        QCOMPARE(done.last().at(0).toString(), QString("unlockVault"));
        QCOMPARE(done.last().at(1).toBool(), true);
        QCOMPARE(bridge->property("isLocked").toBool(), false);
    }

    // A PIN check cancelled by a lock or by leaving the account still
    // counts as a wrong try (only a right PIN takes a try back), and the
    // cancel answers within the call whatever the PIN: five cancelled tries
    // use the PIN up, for a PIN held in memory and for one kept in the file.
    void cancelled_pin_tries_count_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::addColumn<bool>("kept_in_file");
        QTest::newRow("lock, memory PIN") << "lockVault" << false;
        QTest::newRow("lock, PIN in the file") << "lockVault" << true;
        QTest::newRow("back to the accounts, PIN in the file") << "signInBack" << true;
    }
    void cancelled_pin_tries_count()
    {
        QFETCH(QString, leave);
        QFETCH(bool, kept_in_file);
        fresh_account();
        MainController *b = bridge.get();
        const int user = b->property("activeUserId").toInt();
        if (kept_in_file)
            call_void(b, "setSetting", QString("pin_persist"), QString("1"));
        call_void(b, "setPin", pin);
        QVERIFY(b->property("isPinSet").toBool());
        lock();
        QSignalSpy done(b, FINISHED);
        QString last;
        for (int attempt = 1; attempt <= 16 && b->property("isPinSet").toBool(); ++attempt) {
            done.clear();
            // Right and wrong PINs alike: a cancelled check never tells.
            call_void(b, "unlockWithPinAsync", attempt % 2 ? QString("000000") : pin);
            if (!done.isEmpty()) {  // refused at once: the tries are used up
                last = done.first().at(2).toString();
                QVERIFY2(attempt == 6, qPrintable(QString::number(attempt)));
                break;
            }
            call_void(b, leave.toLatin1().constData());
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.first().at(2).toString(), QString("cancelled"));
            if (leave != "lockVault")
                call_void(b, "selectUser", user);
            if (attempt == 5 && leave == "lockVault")  // settled once the abandoned check ends
                QTRY_VERIFY_WITH_TIMEOUT(!b->property("isPinSet").toBool(), 60000);
        }
        QCOMPARE(b->property("isPinSet").toBool(), false);
        if (!last.isEmpty())
            QCOMPARE(last, QString("PIN removed"));
        QVERIFY(!b->property("pinNotice").toString().isEmpty());
        // The master password still unlocks.
        QVERIFY(call<bool>(b, "unlockVault", master));
    }

    void leaving_while_one_runs_keeps_nothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("leave");
        QTest::newRow("lock during unlock") << "unlockVault" << "lockVault";
        QTest::newRow("logout during PIN unlock") << "unlockWithPin" << "logout";
        QTest::newRow("lock during PIN set") << "setPin" << "lockVault";
        QTest::newRow("lock during master-password change") << "changeMasterPassword" << "lockVault";
        QTest::newRow("exit during unlock") << "unlockVault" << "exit";
    }
    void leaving_while_one_runs_keeps_nothing()
    {
        QFETCH(QString, operation);
        QFETCH(QString, leave);
        fresh_account();
        MainController *b = bridge.get();
        const qint64 user = b->property("activeUserId").toInt();
        if (operation == "unlockVault") {
            lock();
            call_void(b, "unlockVaultAsync", master);
        } else if (operation == "unlockWithPin") {
            call_void(b, "setPin", pin);
            lock();
            call_void(b, "unlockWithPinAsync", pin);
        } else if (operation == "setPin") {
            call_void(b, "setPinAsync", pin);
        } else {
            call_void(b, "setPin", pin);
            call_void(b, "changeMasterPasswordAsync", master, QString("changed"));
        }
        QVERIFY(b->property("operationRunning").toBool());
        SignalRecorder rec(b);
        QSignalSpy done(b, FINISHED);

        if (leave == "exit") {
            bridge.reset();  // exit waits for the worker; nothing may run afterwards
            QCoreApplication::processEvents();
            QCOMPARE(get_encryption_service(), nullptr);
            return;
        }
        call_void(b, leave.toLatin1().constData());
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.first().at(0).toString(), operation);
        QCOMPARE(done.first().at(2).toString(), QString("cancelled"));
        // The answer comes before the lock's own signals.
        QCOMPARE(rec.names_without({"lastActionTimeChanged", "operationRunningChanged"}).first(),
                 QString("operationFinished"));
        QCOMPARE(b->property("operationRunning").toBool(), false);
        QTest::qWait(50);  // a late answer of the worker would arrive now
        QCOMPARE(done.count(), 1);
        QCOMPARE(b->property("isLocked").toBool(), true);
        QCOMPARE(get_encryption_service(), nullptr);
        if (leave == "logout")
            call_void(b, "selectUser", int(user));

        if (operation == "setPin") {
            QCOMPARE(b->property("isPinSet").toBool(), false);
        } else if (operation == "changeMasterPassword") {
            // The lock did not wait: the abandoned change goes on to commit,
            // then the new password is in force and the PIN, wrapping the
            // old one, is gone.
            QTRY_VERIFY_WITH_TIMEOUT(get_db_manager().verify_password(user, QString("changed")), 60000);
            QTRY_COMPARE(b->property("isPinSet").toBool(), false);
            QVERIFY(!call<bool>(b, "unlockVault", master));
            QVERIFY(call<bool>(b, "unlockVault", QString("changed")));
            QCOMPARE(b->property("filteredCredentials").toList().size(), 2);
        } else {
            QVERIFY(call<bool>(b, "unlockVault", master));
        }
    }
};

KESTRUNE_TEST_MAIN(TestBridgeAsync)
#include "test_bridge_async.moc"
