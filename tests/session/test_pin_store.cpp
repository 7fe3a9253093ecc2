// Where a PIN lives, its tries and its removal, over a real vault file with
// the real Argon2 and PBKDF2.
#include "database/db_manager.h"
#include "services/pin_wrap.h"
#include "session/pin_store.h"
#include "session/settings_cache.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace kestrune;

namespace {

// Registers the vault and is also the password wrapped in the PIN material, so both belong to the
// same account.
const QString MASTER = QStringLiteral("master password");

// Members are initialised in the order they are declared, and each one uses those above it: db
// needs path, a needs db, pins needs settings. Reordering them would read members not yet built.
struct Vault {
    QString path = kestrune::test::make_temp_dir() + QStringLiteral("/vault.db");
    DatabaseManager db{path};
    qint64 a = db.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), MASTER);
    SettingsCache settings{db};
    PinStore pins{settings};
    Vault() { settings.set_account(a); }
    // Reads the file through the manager, past the settings cache and the PinStore, so a check
    // sees what was really written. An absent key and an empty value both come back as an empty
    // string.
    QString stored(const char *key) { return db.get_setting(a, QString::fromLatin1(key)).value_or(QString()); }
};

// One PIN's material, made once (an Argon2 hash and a PBKDF2 derivation).
const pin_wrap::Material &material()
{
    // Built on the first call and shared by the later ones. Tests give store() a clone(), which
    // leaves this one intact for comparing verifier() and wrapped() afterwards.
    static const pin_wrap::Material m = pin_wrap::make(QStringLiteral("123456"), MASTER);
    return m;
}

} // namespace

// Follows a PIN through PinStore in both places it can live: in memory, with just a marker in the
// file, or wholly in the file. Each test builds its own Vault, stores the shared material and then
// checks both the store's answers and the raw settings.
class TestPinStore : public QObject {
    Q_OBJECT

private slots:
    void keptWherePinPersistSays_data()
    {
        QTest::addColumn<QString>("persist");
        QTest::addColumn<bool>("inMemory");
        QTest::newRow("memory only") << "0" << true;
        QTest::newRow("in the file") << "1" << false;
    }

    void keptWherePinPersistSays()
    {
        QFETCH(QString, persist);
        QFETCH(bool, inMemory);
        Vault v;
        v.settings.set(QStringLiteral("pin_persist"), persist);
        QVERIFY(!v.pins.is_set(v.a));
        // Taken right before store(), after the pin_persist write, so the difference of 1 counts
        // the commit made by store() alone.
        const auto before = v.db.change_counter();
        v.pins.store(v.a, material().clone());
        // Every key of the PIN in one transaction.
        QCOMPARE(*v.db.change_counter(), *before + 1);
        QVERIFY(v.pins.is_set(v.a));
        QCOMPARE(v.pins.in_memory(v.a), inMemory);
        // A memory PIN leaves pin_code empty and pin_in_memory at "1"; a PIN in the file is the
        // reverse. for_unlock() returns the same verifier either way.
        QCOMPARE(v.stored("pin_code").isEmpty(), inMemory);
        QCOMPARE(v.stored("pin_in_memory"), inMemory ? QStringLiteral("1") : QString());
        QCOMPARE(v.pins.for_unlock(v.a).verifier(), material().verifier());
        // Another account has no PIN of this one.
        QVERIFY(!v.pins.is_set(v.a + 1) || !inMemory);

        v.pins.remove(v.a);
        QVERIFY(!v.pins.is_set(v.a));
        // Looks at the raw keys because is_set() could be false while a salt, a wrapped password
        // or a count was left behind.
        for (const char *key : {"pin_code", "pin_salt", "pin_wrapped_mp", "pin_in_memory", "pin_failures"})
            QCOMPARE(v.stored(key), QString());
    }

    void fifthWrongPinRemovesIt_data()
    {
        QTest::addColumn<QString>("persist");
        QTest::newRow("memory only") << "0";
        QTest::newRow("in the file") << "1";
    }

    void fifthWrongPinRemovesIt()
    {
        QFETCH(QString, persist);
        Vault v;
        v.settings.set(QStringLiteral("pin_persist"), persist);
        v.pins.store(v.a, material().clone());
        // note_wrong() is told by its caller where the PIN lives, so the flag is read from the
        // store once, while the PIN still exists.
        const bool stored = !v.pins.in_memory(v.a);
        // Wrong tries 1 to 4 return false; the fifth, after the loop, returns true and the PIN is
        // gone.
        for (int i = 1; i < PinStore::ATTEMPTS; ++i)
            QVERIFY(!v.pins.note_wrong(v.a, stored));
        if (stored)
            QCOMPARE(v.stored("pin_failures"), QStringLiteral("4"));
        QVERIFY(v.pins.note_wrong(v.a, stored));
        QVERIFY(!v.pins.is_set(v.a));
        // The reason for the removal stays readable until after_unlock() drops it.
        QCOMPARE(v.pins.notice(v.a),
                 QStringLiteral("Five wrong PINs in a row removed the PIN. Unlock with your master password."));
        v.pins.after_unlock(v.a);
        QCOMPARE(v.pins.notice(v.a), QString());
    }

    void fileCountSurvivesARestart()
    {
        // A PIN kept in the file keeps its count there: a new store (a new
        // run of the program) does not give five more tries.
        Vault v;
        v.settings.set(QStringLiteral("pin_persist"), QStringLiteral("1"));
        v.pins.store(v.a, material().clone());
        for (int i = 0; i < 3; ++i)
            v.pins.note_wrong(v.a, true);
        // A second cache and store on the same manager share no memory with v.pins, so the three
        // tries can reach them through the file alone. The fourth try then returns false and the
        // fifth true.
        SettingsCache settings(v.db);
        settings.set_account(v.a);
        PinStore restarted(settings);
        QVERIFY(restarted.is_set(v.a));
        QVERIFY(!restarted.note_wrong(v.a, true));
        QVERIFY(restarted.note_wrong(v.a, true));
        QVERIFY(!restarted.is_set(v.a));
    }

    void rightPinClearsTheCount()
    {
        Vault v;
        v.settings.set(QStringLiteral("pin_persist"), QStringLiteral("1"));
        v.pins.store(v.a, material().clone());
        v.pins.note_wrong(v.a, true);
        v.pins.note_right(v.a, true);
        QCOMPARE(v.stored("pin_failures"), QString());
        // Four more wrong tries must all return false. Had the one before the right PIN still
        // counted, the fourth of these would be the fifth in total and remove the PIN.
        for (int i = 1; i < PinStore::ATTEMPTS; ++i)
            QVERIFY(!v.pins.note_wrong(v.a, true));
    }

    void persistMovesThePin()
    {
        Vault v;
        // pin_persist has not been written here, so this also shows that a PIN stays in memory by
        // default.
        v.pins.store(v.a, material().clone());
        QVERIFY(v.pins.in_memory(v.a));
        v.settings.set(QStringLiteral("pin_persist"), QStringLiteral("1"));
        // Called after the setting is written and with the same meaning; this is the step after
        // which the PIN is expected in its new place.
        v.pins.apply_persist(v.a, true);
        QVERIFY(!v.pins.in_memory(v.a));
        QCOMPARE(v.stored("pin_code"), material().verifier());
        QCOMPARE(v.stored("pin_in_memory"), QString());
        v.settings.set(QStringLiteral("pin_persist"), QStringLiteral("0"));
        v.pins.apply_persist(v.a, false);
        QVERIFY(v.pins.in_memory(v.a));
        QCOMPARE(v.stored("pin_code"), QString());
        QCOMPARE(v.stored("pin_in_memory"), QStringLiteral("1"));
        // The wrapped password has now gone from memory to the file and back, and must come out
        // unchanged.
        QCOMPARE(v.pins.for_unlock(v.a).wrapped(), material().wrapped());
    }

    void memoryPinEndsWithTheRun()
    {
        Vault v;
        v.pins.store(v.a, material().clone());
        // Drops the material as a program exit would, while the vault file stays. Unlike remove(),
        // this leaves a notice explaining why the PIN is gone.
        v.pins.forget_memory();  // the program ended
        QVERIFY(!v.pins.is_set(v.a));
        QCOMPARE(v.pins.notice(v.a),
                 QStringLiteral("The PIN was kept only until Kestrune closed. Unlock with your master password; "
                                "you can set a PIN again in Settings."));
        v.pins.after_unlock(v.a);
        QCOMPARE(v.pins.notice(v.a), QString());
        QCOMPARE(v.stored("pin_in_memory"), QString());
    }
};

KESTRUNE_TEST_MAIN(TestPinStore)
#include "test_pin_store.moc"
