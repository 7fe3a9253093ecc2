// The active account's settings served from memory over a real vault file.
#include "database/db_manager.h"
#include "session/settings_cache.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace kestrune;

namespace {

// Two accounts in one file, so that a value of one can be told from a value of the other. path and
// db must stay above a and b, whose initialisers use them.
struct Vault {
    QString path = kestrune::test::make_temp_dir() + QStringLiteral("/vault.db");
    DatabaseManager db{path};
    qint64 a = db.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
    qint64 b = db.register_vault(QStringLiteral("B"), QStringLiteral("b@x"), QStringLiteral("pw"));
};

} // namespace

// Checks when a SettingsCache answers from memory and when it takes in the file again. Reads alone
// never notice another writer; changed_underneath() and the cache's own set() do.
class TestSettingsCache : public QObject {
    Q_OBJECT

private slots:
    void servesTheAccountsValuesAndDefaults()
    {
        Vault v;
        // Written for B before the cache exists: A must still show its default and B this value.
        v.db.set_setting(v.b, QStringLiteral("auto_lock_timer"), QStringLiteral("5 minutes"));
        SettingsCache cache(v.db);
        // With no account chosen the caller's fallback is returned, even though B has a value for
        // this key.
        QCOMPARE(cache.get(QStringLiteral("auto_lock_timer"), QStringLiteral("d")), QStringLiteral("d"));
        cache.set_account(v.a);
        // No fallback is passed, so the text is the account's own default. A key without one, as
        // on the next line, gives the fallback.
        QCOMPARE(cache.get(QStringLiteral("auto_lock_timer")), QStringLiteral("Immediately"));
        QCOMPARE(cache.get(QStringLiteral("never_written"), QStringLiteral("d")), QStringLiteral("d"));
        cache.set_account(v.b);
        QCOMPARE(cache.get(QStringLiteral("auto_lock_timer")), QStringLiteral("5 minutes"));
        // Without an account nothing is written.
        cache.set_account(std::nullopt);
        // An unchanged counter shows that set() committed nothing to the file.
        const auto counter = v.db.change_counter();
        cache.set(QStringLiteral("k"), QStringLiteral("v"));
        QCOMPARE(v.db.change_counter(), counter);
    }

    void ownWritesAreKeptWithoutReading()
    {
        Vault v;
        SettingsCache cache(v.db);
        cache.set_account(v.a);
        QCOMPARE(cache.get(QStringLiteral("hide_passwords_default")), QStringLiteral("1"));
        cache.set(QStringLiteral("hide_passwords_default"), QStringLiteral("0"));
        QCOMPARE(cache.get(QStringLiteral("hide_passwords_default")), QStringLiteral("0"));
        // The cache's own write moved the file's counter too, but must not be reported as somebody
        // else's.
        QVERIFY(!cache.changed_underneath());
        // Asks the manager directly: the new value is in the file, not just in the cache's memory.
        QCOMPARE(v.db.get_setting(v.a, QStringLiteral("hide_passwords_default")),
                 std::optional<QString>(QStringLiteral("0")));
    }

    void anotherWriterIsSeen()
    {
        // Another instance (its own manager on the same file) writes: a read
        // still touches no file, and the change counter tells.
        Vault v;
        SettingsCache cache(v.db);
        cache.set_account(v.a);
        // This read comes before the other writer's, so the cache holds 30 when the file changes
        // to 90.
        QCOMPARE(cache.get(QStringLiteral("clipboard_clear_time")), QStringLiteral("30"));
        DatabaseManager elsewhere(v.path);
        elsewhere.set_setting(v.a, QStringLiteral("clipboard_clear_time"), QStringLiteral("90"));
        QCOMPARE(cache.get(QStringLiteral("clipboard_clear_time")), QStringLiteral("30"));
        // The question also refreshes: it returns true once, the next get() gives 90, and asking
        // again returns false.
        QVERIFY(cache.changed_underneath());
        QCOMPARE(cache.get(QStringLiteral("clipboard_clear_time")), QStringLiteral("90"));
        QVERIFY(!cache.changed_underneath());
        // Its write between two of ours is not lost either.
        cache.set(QStringLiteral("lock_on_minimize"), QStringLiteral("0"));
        // Here changed_underneath() is not called between the writes, so the second set() has to
        // take in the foreign 120 by itself. If it merely accepted the new counter as its own, the
        // cache would go on serving 90.
        elsewhere.set_setting(v.a, QStringLiteral("clipboard_clear_time"), QStringLiteral("120"));
        cache.set(QStringLiteral("minimize_to_tray"), QStringLiteral("0"));
        QCOMPARE(cache.get(QStringLiteral("clipboard_clear_time")), QStringLiteral("120"));
        QCOMPARE(cache.get(QStringLiteral("lock_on_minimize")), QStringLiteral("0"));
    }
};

KESTRUNE_TEST_MAIN(TestSettingsCache)
#include "test_settings_cache.moc"
