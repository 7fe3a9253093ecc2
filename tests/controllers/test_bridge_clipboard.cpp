// Clipboard with its clearing rule, the password generator, settings access,
// backup and logos through the bridge.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "services/logo_manager.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The order matters: 26 lower-case letters, 26 capitals, 10 digits, then 26 symbols, 88 in all.
// The generator rows cut it by offset (26, 52, 62), so a character inserted in the middle shifts
// those slices.
const QString FULL_ALPHABET = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                             "!@#$%^&*()_+-=[]{}|;:,.<>?");

// Picks out the countdown by its single-shot flag, searching nested children too. The tests use
// the result straight away, so they rely on the bridge owning such a timer, and on it being the
// first one found.
QTimer *clipboard_timer(QObject *bridge)
{
    for (QTimer *t : bridge->findChildren<QTimer *>()) {
        if (t->isSingleShot())
            return t;
    }
    return nullptr;
}

QString clipboard_text()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

// Drives one MainController through its invokable methods and properties, using a single account
// registered in initTestCase. Qt Test runs the slots in declaration order and they share the
// clipboard, the timer and the stored settings. That is why the delay tests put the clear time
// back to 30, and why resolve_logo_answers_file_urls needs the logo test before it to have
// switched downloads off.
class TestBridgeClipboard : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    // Kept from registration because the logo test logs out and then needs the id to select the
    // same account again.
    int user = 0;

    // Runs the clearing slot at once instead of waiting out the countdown. The direct connection
    // means the clipboard is already settled when this returns.
    void clear_now() { QVERIFY(QMetaObject::invokeMethod(bridge.get(), "_clear_clipboard", Qt::DirectConnection)); }
    void copy(const QString &text) { call_void(bridge.get(), "copyToClipboard", text); }
    void set(const QString &key, const QString &value) { call_void(bridge.get(), "setSetting", key, value); }

private Q_SLOTS:
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        // Has to come before registerVault: once an account is active, the answer follows that
        // account's own setting.
        QVERIFY(get_logo_manager()->downloads_enabled());  // no account active
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Clip"), unique_email("clip"), QString("pw")));
        user = bridge->property("activeUserId").toInt();
    }
    // Destroys the bridge while the application object still exists, not later together with the
    // test object.
    void cleanupTestCase() { bridge.reset(); }

    void copy_marks_the_value_secret_and_schedules_clearing()
    {
        copy("hunter2");
        QCOMPARE(clipboard_text(), QString("hunter2"));
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime);
        // KDE's clipboard managers read this hint and leave a value marked secret out of their
        // history.
        QCOMPARE(mime->data("x-kde-passwordManagerHint"), QByteArray("secret"));
        QVERIFY(clipboard_timer(bridge.get())->isActive());
        // No test has written clipboard_clear_time yet, so 30 seconds is what a new account gets.
        QCOMPARE(clipboard_timer(bridge.get())->interval(), 30000);
        clear_now();
        QCOMPARE(clipboard_text(), QString());
        QVERIFY(!clipboard_timer(bridge.get())->isActive());
    }

    void clearing_leaves_what_the_user_copied_since()
    {
        copy("token-1");
        // The clipboard no longer holds what the bridge put there, so the clearing that follows
        // must leave it alone. Without that comparison a late countdown would wipe unrelated text.
        QGuiApplication::clipboard()->setText("the user's own text");
        clear_now();
        QCOMPARE(clipboard_text(), QString("the user's own text"));
        copy("token-2");
        // Same rule as the timed clearing, but called on demand; it also ends the pending
        // countdown.
        call_void(bridge.get(), "clearCopiedClipboard");
        QCOMPARE(clipboard_text(), QString());
        QVERIFY(!clipboard_timer(bridge.get())->isActive());
        QGuiApplication::clipboard()->setText("later");
        call_void(bridge.get(), "clearCopiedClipboard");  // nothing of ours is left
        QCOMPARE(clipboard_text(), QString("later"));
    }

    void copying_empty_text_touches_nothing()
    {
        QGuiApplication::clipboard()->setText("keep");
        // Guarantees that a running timer at the end could only have been started by the empty
        // copy.
        clipboard_timer(bridge.get())->stop();
        copy(QString());
        QCOMPARE(clipboard_text(), QString("keep"));
        QVERIFY(!clipboard_timer(bridge.get())->isActive());
    }

    void clear_delay_from_the_setting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("interval");  // 0: no countdown
        QTest::newRow("five seconds") << "5" << 5000;
        // Text that is no number falls back to the 30 second default, while zero and negative
        // numbers are valid and switch the countdown off.
        QTest::newRow("not a number") << "soon" << 30000;
        QTest::newRow("zero never clears") << "0" << 0;
        QTest::newRow("negative never clears") << "-4" << 0;
    }
    void clear_delay_from_the_setting()
    {
        QFETCH(QString, value);
        QFETCH(int, interval);
        // A zero delay does not stop a countdown that is already running, so one left by the
        // previous row would make the "never clears" rows fail.
        clipboard_timer(bridge.get())->stop();
        set("clipboard_clear_time", value);
        copy("value");
        QCOMPARE(clipboard_timer(bridge.get())->isActive(), interval > 0);
        // A stopped timer keeps its last interval, so the value means something only when a
        // countdown was started.
        if (interval > 0)
            QCOMPARE(clipboard_timer(bridge.get())->interval(), interval);
        set("clipboard_clear_time", "30");
    }

    // Turning clearing off affects later copies, not a countdown already under way: the one
    // started for "first" goes on and, when it fires, removes "second", because the bridge
    // compares against its latest copy.
    void zero_delay_leaves_a_running_countdown_alone()
    {
        copy("first");
        QTimer *t = clipboard_timer(bridge.get());
        QVERIFY(t->isActive());
        set("clipboard_clear_time", "0");
        copy("second");
        QVERIFY(t->isActive());
        QCOMPARE(t->interval(), 30000);
        set("clipboard_clear_time", "30");
        clear_now();
        QCOMPARE(clipboard_text(), QString());  // it held our latest copy
    }

    void generator_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("symbols");
        QTest::addColumn<bool>("numbers");
        QTest::addColumn<bool>("caps");
        QTest::addColumn<QString>("alphabet");
        // Lower-case letters are in the pool whatever the flags say; each flag adds its own group
        // to them.
        const QString lower = FULL_ALPHABET.left(26);
        QTest::newRow("lower only") << 16 << false << false << false << lower;
        QTest::newRow("caps") << 40 << false << false << true << FULL_ALPHABET.left(52);
        QTest::newRow("numbers") << 40 << false << true << false << lower + "0123456789";
        QTest::newRow("symbols") << 40 << true << false << false << lower + FULL_ALPHABET.mid(62);
        QTest::newRow("everything") << 64 << true << true << true << FULL_ALPHABET;
        // Lengths of zero or less give an empty string: for -5 the expected size is qMax(-5, 0) =
        // 0.
        QTest::newRow("zero length") << 0 << true << true << true << QString();
        QTest::newRow("negative length") << -5 << true << true << true << QString();
    }
    void generator()
    {
        QFETCH(int, length);
        QFETCH(bool, symbols);
        QFETCH(bool, numbers);
        QFETCH(bool, caps);
        QFETCH(QString, alphabet);
        const QString pw = call<QString>(bridge.get(), "generateSecurePassword", length, symbols, numbers, caps);
        QCOMPARE(pw.size(), qMax(length, 0));
        // Checks that nothing outside the chosen groups appears. It does not demand one character
        // from every group.
        for (const QChar c : pw)
            QVERIFY2(alphabet.contains(c), qPrintable(QString(c)));
    }

    void generator_reaches_all_88_characters()
    {
        QCOMPARE(FULL_ALPHABET.size(), 88);
        // With even draws each character turns up about 227 times (20000 / 88), so a missing one
        // points to an unreachable character and not to bad luck.
        const QString pw = call<QString>(bridge.get(), "generateSecurePassword", 20000, true, true, true);
        QSet<QChar> seen(pw.begin(), pw.end());
        QCOMPARE(seen.size(), 88);
    }

    void settings_access()
    {
        // A key without a stored value gives the caller's default, or an empty string when no
        // default is passed.
        QCOMPARE(call<QString>(bridge.get(), "getSetting", QString("never_written")), QString());
        QCOMPARE(call<QString>(bridge.get(), "getSetting", QString("never_written"), QString("dflt")), QString("dflt"));
        // The delay tests above leave "30" stored.
        QCOMPARE(call<QString>(bridge.get(), "getSetting", QString("clipboard_clear_time")), QString("30"));
        QCOMPARE(bridge->property("hidePasswordsDefault").toBool(), true);
        QSignalSpy spy(bridge.get(), SIGNAL(settingsChanged()));
        set("hide_passwords_default", "0");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(bridge->property("hidePasswordsDefault").toBool(), false);
        set("hide_passwords_default", "1");

        MainController idle;  // no account: nothing stored, still notified
        QSignalSpy idle_spy(&idle, SIGNAL(settingsChanged()));
        call_void(&idle, "setSetting", QString("x_key"), QString("v"));
        QCOMPARE(idle_spy.count(), 1);
        QCOMPARE(call<QString>(&idle, "getSetting", QString("x_key"), QString("d")), QString("d"));
        // The idle controller's write must not have landed in the logged-in account either.
        QCOMPARE(call<QString>(bridge.get(), "getSetting", QString("x_key")), QString());
    }

    void backup_writes_a_copy()
    {
        QVERIFY(call<bool>(bridge.get(), "backupVault"));
        // Backups go into a folder beside the vault file. Their names are not checked, just that
        // at least one file is there.
        const QString dir = QFileInfo(get_db_manager().db_path()).absolutePath() + "/backups";
        QVERIFY(!QDir(dir).entryList(QDir::Files).isEmpty());
    }

    void logo_downloads_follow_the_active_account()
    {
        LogoManager *logos = get_logo_manager();
        QVERIFY(logos->downloads_enabled());
        set("logo_downloads", "0");
        QVERIFY(!logos->downloads_enabled());
        // Locking keeps the account active, so its choice still holds; logging out is what brings
        // the default back.
        call_void(bridge.get(), "lockVault");
        QVERIFY(!logos->downloads_enabled());
        call_void(bridge.get(), "logout");
        QVERIFY(logos->downloads_enabled());  // no account active
        call_void(bridge.get(), "selectUser", user);
        // The setting applies as soon as the account is selected, before the vault is unlocked.
        QVERIFY(!logos->downloads_enabled());
        QVERIFY(call<bool>(bridge.get(), "unlockVault", QString("pw")));
        QVERIFY(!logos->downloads_enabled());
    }

    void resolve_logo_answers_file_urls()
    {
        // logo_downloads is "0" here, so nothing goes to the network.
        LogoManager *logos = get_logo_manager();
        QVERIFY(!logos->downloads_enabled());
        const QString domain = QStringLiteral("kestrune-logo-test.example");
        const QString md5 = QString::fromLatin1(
            QCryptographicHash::hash(domain.toUtf8(), QCryptographicHash::Md5).toHex());
        const QString path = logos->cache_dir() + "/" + md5 + ".png";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // These bytes are no real image; a cached file is answered by its path all the same.
        f.write(QByteArray(600, 'x'));
        f.close();
        const QString url = call<QString>(bridge.get(), "resolveLogo", QString("Anything"),
                                          QString("https://www.kestrune-logo-test.example/login"));
        QCOMPARE(url, "file:///" + path);
        QVERIFY(url.startsWith("file:////"));
        // An unknown name without a URL yields an empty string.
        QCOMPARE(call<QString>(bridge.get(), "resolveLogo", QString("zzqq no such brand"), QString()), QString());
    }

    void logo_announcements_are_passed_on()
    {
        QSignalSpy spy(bridge.get(), SIGNAL(logoUpdated(QString, QString)));
        // Raised by hand on the shared manager, so the forwarding is tested without any download.
        Q_EMIT get_logo_manager()->logoUpdated("Svc", "/c/x.png");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toString(), QString("Svc"));
        QCOMPARE(spy.first().at(1).toString(), QString("/c/x.png"));
    }
};

KESTRUNE_TEST_MAIN(TestBridgeClipboard)
#include "test_bridge_clipboard.moc"
