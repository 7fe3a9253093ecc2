// How long a PIN lives and where (memory or the vault file), what wrong PINs
// and wrong master-password checks cost, and the settings the bridge serves.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString MASTER = QStringLiteral("lifetime master");
// Six digits, the shortest length the bridge reports as allowed. The wrong PIN used below, 000000,
// is just as long, so the two differ in value and not in length.
const QString PIN = QStringLiteral("246810");

// The account's settings as plain SQLite sees them in the file.
QMap<QString, QString> file_settings(qint64 user)
{
    // A second, read-only connection sees what has been committed to the file, not what the bridge
    // holds in memory.
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st(db, "SELECT key, value FROM settings WHERE user_id = ?");
    st.bind(1, static_cast<int64_t>(user));
    QMap<QString, QString> out;
    // A setting without a row is simply absent from the map, so value() gives an empty string for
    // it, the same as for a row with an empty value.
    while (st.executeStep())
        out.insert(QString::fromStdString(st.getColumn(0).getString()), QString::fromStdString(st.getColumn(1).getString()));
    return out;
}

// The statement must have one placeholder, which takes the user id. The bridge is not told of the
// write, so whatever it already holds in memory stays as it was.
void file_write(const std::string &sql, qint64 user)
{
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement st(db, sql);
    st.bind(1, static_cast<int64_t>(user));
    st.exec();
}

// No verifier, salt or wrapped password of a PIN anywhere in the settings.
bool file_holds_no_pin(qint64 user)
{
    const QMap<QString, QString> settings = file_settings(user);
    // A missing row and an emptied one both pass, so removing a PIN may delete the rows or blank
    // them.
    for (const char *key : {"pin_code", "pin_salt", "pin_wrapped_mp"}) {
        if (!settings.value(QString::fromLatin1(key)).isEmpty())
            return false;
    }
    // The second pass looks at values under any key, in case PIN data lands under another name. A
    // stored salt is 32 characters long, hence the bound. An ordinary setting of 32 characters or
    // more would fail here too, so tests using this check must keep their values short.
    for (const QString &value : settings) {
        if (value.contains(QLatin1String("$argon2")) || value.size() >= 32)
            return false;
    }
    return true;
}

} // namespace

class TestBridgePinLifetime : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    // Kept outside the bridge so that restart() can select the same account on a bridge that knows
    // nothing of the earlier one.
    qint64 user = 0;

    bool verify_pin(const QString &pin) { return call<bool>(bridge.get(), "verifyPin", pin); }
    bool unlock(const QString &pw) { return call<bool>(bridge.get(), "unlockVault", pw); }
    void set(const char *key, const char *value) { call_void(bridge.get(), "setSetting", QString(key), QString(value)); }
    bool pin_set() const { return bridge->property("isPinSet").toBool(); }
    QString notice() const { return bridge->property("pinNotice").toString(); }
    void lock() { call_void(bridge.get(), "lockVault"); }
    // The program ends and starts again on the same file: a new bridge.
    void restart()
    {
        // The new bridge is built before the assignment destroys the old one, so both exist for a
        // moment. Afterwards the account is selected but not unlocked.
        bridge = std::make_unique<MainController>();
        call_void(bridge.get(), "selectUser", int(user));
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each test and each data row, so every one starts with its
        // own account, unlocked by the registration. The single credential lets a test see that an
        // unlock really brought the records back.
        bridge = std::make_unique<MainController>();
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Life"), unique_email("life"), MASTER));
        user = bridge->property("activeUserId").toInt();
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Kept"}, {"password", "pw1"}});
    }
    void cleanup() { bridge.reset(); }

    void memory_pin_unlocks_until_the_program_ends_and_never_reaches_the_file()
    {
        // Created after the registration, so the count covers the signals of setPin alone.
        QSignalSpy settings(bridge.get(), SIGNAL(settingsChanged()));
        call_void(bridge.get(), "setPin", PIN);
        QCOMPARE(settings.count(), 4);  // as a PIN stored in the file
        QVERIFY(pin_set());
        QVERIFY(file_holds_no_pin(user));

        lock();
        // Locking must not drop a memory PIN. It then opens the vault without the master password,
        // and the one credential is listed again.
        QVERIFY(pin_set());
        QCOMPARE(notice(), QString());
        QVERIFY(verify_pin(PIN));
        QCOMPARE(bridge->property("filteredCredentials").toList().size(), 1);
        lock();

        restart();
        QVERIFY(!pin_set());
        QVERIFY(!verify_pin(PIN));
        QVERIFY(notice().contains(QLatin1String("only until Kestrune closed")));
        QVERIFY(file_holds_no_pin(user));
        QVERIFY(unlock(MASTER));
        lock();
        QCOMPARE(notice(), QString());  // said once, then past
    }

    // Two separate ways to lose the PIN. Logging out comes first, so the vault has to be unlocked
    // and the PIN set anew before the second way, registering another account, can be tried.
    void logout_and_another_account_drop_the_memory_pin()
    {
        call_void(bridge.get(), "setPin", PIN);
        call_void(bridge.get(), "logout");
        call_void(bridge.get(), "selectUser", int(user));
        QVERIFY(!pin_set());

        QVERIFY(unlock(MASTER));
        call_void(bridge.get(), "setPin", PIN);
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Other"), unique_email("other"), QString("other pw")));
        call_void(bridge.get(), "selectUser", int(user));
        QVERIFY(!pin_set());
        QVERIFY(!verify_pin(PIN));
    }

    // There is no row for a restart with a memory PIN, since the restart alone would remove it
    // before the fifth wrong try.
    void five_wrong_pins_remove_the_pin_data()
    {
        QTest::addColumn<bool>("persist");
        QTest::addColumn<bool>("restart_midway");
        QTest::newRow("in memory") << false << false;
        QTest::newRow("in the file") << true << false;
        QTest::newRow("in the file, program restarted after three") << true << true;
    }
    void five_wrong_pins_remove_the_pin()
    {
        QFETCH(bool, persist);
        QFETCH(bool, restart_midway);
        if (persist)
            set("pin_persist", "1");
        call_void(bridge.get(), "setPin", PIN);
        lock();
        // A right PIN ends a run of wrong ones.
        for (int i = 0; i < 4; ++i)
            QVERIFY(!verify_pin(QString("000000")));
        // If this did not reset the count, the next wrong PIN would be the fifth and the PIN would
        // be gone by the pin_set() check below. As it is, eight wrong tries in two runs of four
        // leave it in place.
        QVERIFY(verify_pin(PIN));
        lock();
        for (int i = 0; i < 4; ++i) {
            // Three wrong tries come before the restart, the fourth here and the fifth below. The
            // PIN goes on the fifth only if the count outlives the bridge; starting again from
            // zero, that try would be the second.
            if (restart_midway && i == 3)
                restart();
            QVERIFY(!verify_pin(QString("000000")));
        }
        QVERIFY(pin_set());
        QSignalSpy settings(bridge.get(), SIGNAL(settingsChanged()));
        QVERIFY(!verify_pin(QString("000000")));
        QVERIFY(settings.count() > 0);
        QVERIFY(!pin_set());
        QVERIFY(file_holds_no_pin(user));
        QVERIFY(notice().contains(QLatin1String("Five wrong PINs")));
        QVERIFY(!verify_pin(PIN));
        // The master-password lockout is another count.
        QCOMPARE(bridge->property("failedAttempts").toInt(), 0);
        // Nine wrong PINs so far have added nothing to the master-password count, so the unlock on
        // the next line succeeds without a wait.
        QCOMPARE(bridge->property("lockoutRemaining").toInt(), 0);
        QVERIFY(unlock(MASTER));
        lock();
        QCOMPARE(notice(), QString());
    }

    // The setting is changed while a PIN is set and the vault is open. The PIN has to move to the
    // file and back without being typed again, and work after each move.
    void switching_pin_persist_moves_the_pin()
    {
        call_void(bridge.get(), "setPin", PIN);
        set("pin_persist", "1");
        QVERIFY(file_settings(user).value("pin_code").startsWith("$argon2"));
        QCOMPARE(file_settings(user).value("pin_salt").size(), 32);
        lock();
        QVERIFY(verify_pin(PIN));

        set("pin_persist", "0");
        QVERIFY(file_holds_no_pin(user));
        QVERIFY(pin_set());
        lock();
        QVERIFY(verify_pin(PIN));
        lock();
        // Unlocking after a lock would also work with a PIN in the file; losing it in a restart
        // shows that it was back in memory only.
        restart();
        QVERIFY(!pin_set());
    }

    void pin_stored_by_an_older_file_works_until_changed()
    {
        // A file written before pin_persist existed: a stored PIN, no such row.
        set("pin_persist", "1");
        call_void(bridge.get(), "setPin", PIN);
        // Only the flag goes. The verifier, salt and wrapped password stay, and the restart makes
        // a new bridge meet them without it.
        file_write("DELETE FROM settings WHERE user_id = ? AND key = 'pin_persist'", user);
        restart();
        QVERIFY(pin_set());
        QVERIFY(verify_pin(PIN));
        const QString other = QStringLiteral("135790");
        call_void(bridge.get(), "setPin", other);  // now under the default: memory only
        // Setting a PIN under the memory default must also clear the stored data of the previous
        // one, not merely leave the new one unwritten.
        QVERIFY(file_holds_no_pin(user));
        lock();
        QVERIFY(!verify_pin(PIN));
        QVERIFY(verify_pin(other));
    }

    // verifyMasterPassword and unlockVault share one count. A right password resets it, while
    // locking the vault in between does not.
    void master_password_check_counts_toward_the_lockout()
    {
        auto check = [&](const QString &pw) { return call<bool>(bridge.get(), "verifyMasterPassword", pw); };
        QVERIFY(check(MASTER));
        for (int i = 0; i < 4; ++i)
            QVERIFY(!check(QString("wrong")));
        QCOMPARE(bridge->property("failedAttempts").toInt(), 4);
        QVERIFY(check(MASTER));
        QCOMPARE(bridge->property("failedAttempts").toInt(), 0);
        // Three wrong checks, then one wrong unlock and one more wrong check make five, which
        // starts the 30-second lockout.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!check(QString("wrong")));
        lock();
        QVERIFY(!unlock(QString("wrong")));
        QVERIFY(!check(QString("wrong")));  // the fifth in a row, mixed
        QCOMPARE(bridge->property("lockoutRemaining").toInt(), 30);
        // During the lockout even the right password is refused both ways, and these refused calls
        // do not raise the count above five.
        QVERIFY(!check(MASTER));
        QVERIFY(!unlock(MASTER));
        QCOMPARE(bridge->property("failedAttempts").toInt(), 5);
    }

    void settings_served_from_one_table_and_kept_between_changes()
    {
        QCOMPARE(bridge->property("pinMinimumLength").toInt(), 6);
        const QVariantMap defaults = bridge->property("settingDefaults").toMap();
        QCOMPARE(defaults.value("auto_lock_timer").toString(), QString("Immediately"));
        QCOMPARE(defaults.value("clipboard_clear_time").toString(), QString("30"));
        QCOMPARE(defaults.value("logo_downloads").toString(), QString("1"));
        QCOMPARE(defaults.value("pin_persist").toString(), QString("0"));
        QVERIFY(!defaults.contains("pin_code"));
        QCOMPARE(defaults.value("breach_list_path"), QVariant(QString()));  // served, though no view has a default of its own
        // Equality of the whole maps also shows that an account adds no keys of its own, such as
        // the PIN data, to what is served.
        QCOMPARE(bridge->property("settings").toMap(), defaults);  // a new account

        set("auto_lock_timer", "5 minutes");
        QCOMPARE(bridge->property("settings").toMap().value("auto_lock_timer").toString(), QString("5 minutes"));
        // Another writer behind the bridge's back is seen only after the
        // next settingsChanged: reading the property does not read the file.
        file_write("UPDATE settings SET value = '1 hour' WHERE user_id = ? AND key = 'auto_lock_timer'", user);
        QCOMPARE(bridge->property("settings").toMap().value("auto_lock_timer").toString(), QString("5 minutes"));
        set("lock_on_minimize", "0");
        // Changing one setting makes the bridge read them all again, so the unrelated key now
        // shows the value written behind its back.
        QCOMPARE(bridge->property("settings").toMap().value("auto_lock_timer").toString(), QString("1 hour"));

        call_void(bridge.get(), "logout");
        QCOMPARE(bridge->property("settings").toMap(), defaults);  // no account
        call_void(bridge.get(), "selectUser", int(user));
        // The defaults served after the logout did not overwrite the account's own values, which
        // return with its selection.
        QCOMPARE(bridge->property("settings").toMap().value("lock_on_minimize").toString(), QString("0"));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it; without
// that the meta-object code would be missing at link time.
KESTRUNE_TEST_MAIN(TestBridgePinLifetime)
#include "test_bridge_pin_lifetime.moc"
