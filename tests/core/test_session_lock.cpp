// The vault locks with the desktop session: the screen saver and login
// manager signals arrive on a private D-Bus bus started by the test, which
// stands in for both the session bus and the system bus.
#include "controllers/main_controller.h"
#include "core/session_lock.h"
#include "services/encryption_service.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>

#include <memory>

using namespace kestrune;

namespace {

const QString LOGIN1 = QStringLiteral("org.freedesktop.login1");

QDBusMessage signal_message(const QString &path, const QString &iface, const QString &member, const QVariantList &args)
{
    // The D-Bus signature follows from the types of the variants, so a bool argument goes out as a
    // D-Bus boolean and an empty list as a signal without arguments.
    QDBusMessage m = QDBusMessage::createSignal(path, iface, member);
    m.setArguments(args);
    return m;
}

// A signal that always locks, sent after the one under test from the same
// connection: once it has arrived, so has the one before it.
QDBusMessage sentinel()
{
    return signal_message(QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                          QStringLiteral("ActiveChanged"), {true});
}

} // namespace

// One bus daemon and three named connections serve the whole class. Each test builds its own
// SessionLock on listener_ and sends from login1_ or stranger_, so what differs between senders is
// the ownership of the login1 name.
class TestSessionLock : public QObject {
    Q_OBJECT

    QProcess daemon_;
    QString address_;
    std::unique_ptr<QDBusConnection> login1_;    // owns org.freedesktop.login1
    std::unique_ptr<QDBusConnection> stranger_;  // owns nothing
    std::unique_ptr<QDBusConnection> listener_;

    static std::unique_ptr<QDBusConnection> connect_bus(const QString &address, const QString &name)
    {
        // Qt keeps the connection under this name and the returned object is only a handle to it.
        // The same name is needed again to disconnect.
        return std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The 1 in --print-address=1 is the file descriptor, so the address arrives on standard
        // output. --nofork keeps the daemon as the direct child, which is what kill() reaches at
        // the end.
        daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY2(daemon_.waitForStarted(10000), "dbus-daemon (Debian package dbus-daemon) is needed");
        // Output may arrive in pieces, so this waits for a complete line. Ten seconds of silence
        // or the daemon's exit also ends the loop, and with nothing read the address check below
        // fails.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
        }
        address_ = QString::fromLatin1(daemon_.readLine()).trimmed();
        QVERIFY(!address_.isEmpty());
        login1_ = connect_bus(address_, "login1");
        stranger_ = connect_bus(address_, "stranger");
        listener_ = connect_bus(address_, "listener");
        QVERIFY(login1_->isConnected() && stranger_->isConnected() && listener_->isConnected());
        // A well-known name has one owner at a time on a bus. This is what lets a receiver tell
        // login1_ from stranger_, though both send the same messages.
        QVERIFY(login1_->registerService(LOGIN1));
    }

    void cleanupTestCase()
    {
        // Destroying a QDBusConnection object does not close the connection behind it, so each one
        // is closed by name, while the daemon is still running.
        for (const char *name : {"login1", "stranger", "listener"})
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
        daemon_.kill();
        daemon_.waitForFinished();
    }

    void lock_signals_data()
    {
        QTest::addColumn<bool>("from_login1");  // sent by the owner of org.freedesktop.login1
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("iface");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("args");
        // The number of lock requests expected from this signal alone; the test adds one for the
        // sentinel.
        QTest::addColumn<int>("locks");
        const QString ss = QStringLiteral("org.freedesktop.ScreenSaver");
        const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
        const QString session = QStringLiteral("org.freedesktop.login1.Session");
        // The screen saver rows are sent by stranger_, which owns no name: these signals count
        // whoever sends them. The login1 signals count only from the owner of the name, as the
        // last two rows show.
        QTest::newRow("screen saver on") << false << "/org/freedesktop/ScreenSaver" << ss << "ActiveChanged" << QVariantList{true} << 1;
        QTest::newRow("screen saver on, KDE path") << false << "/ScreenSaver" << ss << "ActiveChanged" << QVariantList{true} << 1;
        QTest::newRow("screen saver off") << false << "/org/freedesktop/ScreenSaver" << ss << "ActiveChanged" << QVariantList{false} << 0;
        QTest::newRow("GNOME screen saver on") << false << "/org/gnome/ScreenSaver" << "org.gnome.ScreenSaver" << "ActiveChanged" << QVariantList{true} << 1;
        QTest::newRow("going to sleep") << true << "/org/freedesktop/login1" << manager << "PrepareForSleep" << QVariantList{true} << 1;
        QTest::newRow("waking up") << true << "/org/freedesktop/login1" << manager << "PrepareForSleep" << QVariantList{false} << 0;
        // Session signals come from an object path of their own below the manager's, so the
        // listener must accept Lock from a path it was not told in advance.
        QTest::newRow("session lock") << true << "/org/freedesktop/login1/session/_32" << session << "Lock" << QVariantList{} << 1;
        QTest::newRow("session unlock") << true << "/org/freedesktop/login1/session/_32" << session << "Unlock" << QVariantList{} << 0;
        QTest::newRow("sleep from another sender") << false << "/org/freedesktop/login1" << manager << "PrepareForSleep" << QVariantList{true} << 0;
        QTest::newRow("lock from another sender") << false << "/org/freedesktop/login1/session/_32" << session << "Lock" << QVariantList{} << 0;
    }
    void lock_signals()
    {
        QFETCH(bool, from_login1);
        QFETCH(QString, path);
        QFETCH(QString, iface);
        QFETCH(QString, member);
        QFETCH(QVariantList, args);
        QFETCH(int, locks);
        SessionLock lock(*listener_, *listener_);
        // Checked before sending, so that a subscription that failed shows up here and not as a
        // timeout later.
        QCOMPARE(lock.listening(), 4);
        QSignalSpy spy(&lock, &SessionLock::lockRequested);
        QDBusConnection &sender = from_login1 ? *login1_ : *stranger_;
        QVERIFY(sender.send(signal_message(path, iface, member, args)));
        QVERIFY(sender.send(sentinel()));
        // That no signal comes cannot be waited for, but the sentinel can. "screen saver off"
        // expects 0 + 1 = 1 request and "going to sleep" 1 + 1 = 2. The retries run the event
        // loop, which delivers the messages.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), locks + 1, 10000);
    }

    // Without any bus nothing is listened for and nothing fails.
    void no_bus()
    {
        // The name was not passed to connectToBus, so Qt returns a disconnected object, as on a
        // system without a bus.
        const QDBusConnection none(QStringLiteral("no-such-connection"));
        QVERIFY(!none.isConnected());
        SessionLock lock(none, none);
        QCOMPARE(lock.listening(), 0);
    }

    // As start-up wires it: the signal locks an unlocked vault and drops the key.
    void locks_the_bridge()
    {
        MainController bridge;
        // Registration also unlocks the vault and sets up the encryption service. Both are checked
        // first, since otherwise the locked state at the end would prove nothing.
        QVERIFY(bridge.registerVault(QStringLiteral("Ada"), QStringLiteral("ada@example.org"), QStringLiteral("pw-1234")));
        QVERIFY(!bridge.isLocked());
        QVERIFY(get_encryption_service() != nullptr);
        SessionLock lock(*listener_, *listener_);
        QObject::connect(&lock, &SessionLock::lockRequested, &bridge, &MainController::lockVault);
        // Sent by login1_ because the same signal from stranger_ would be ignored.
        QVERIFY(login1_->send(signal_message("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                             "PrepareForSleep", {true})));
        QTRY_VERIFY_WITH_TIMEOUT(bridge.isLocked(), 10000);
        // Checked without another wait: once the vault reads as locked, the key must already be
        // gone.
        QVERIFY(get_encryption_service() == nullptr);
    }
};

KESTRUNE_TEST_MAIN(TestSessionLock)
#include "test_session_lock.moc"
