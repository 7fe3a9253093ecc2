// The accounts served from memory over a real vault file.
#include "database/db_manager.h"
#include "session/accounts_cache.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace kestrune;

// Holds an AccountsCache to what its DatabaseManager reports after a registration and after writes
// through a second manager on the same file.
class TestAccountsCache : public QObject {
    Q_OBJECT

private slots:
    void followsEveryWriter()
    {
        const QString path = kestrune::test::make_temp_dir() + QStringLiteral("/vault.db");
        DatabaseManager db(path);
        AccountsCache accounts(db);
        QVERIFY(!accounts.is_registered());
        // The cache was just asked while the vault was empty, so the next checks fail if that
        // first answer is served again.
        const qint64 a = db.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        QCOMPARE(accounts.users(), db.get_all_users());
        QVERIFY(accounts.is_registered());
        // Another instance registers and wipes: each is seen on the next read.
        DatabaseManager elsewhere(path);
        const qint64 b = elsewhere.register_vault(QStringLiteral("B"), QStringLiteral("b@x"), QStringLiteral("pw"));
        QCOMPARE(accounts.users().size(), 2);
        // Index 1 is the later registration: the list has A first, then B.
        QCOMPARE(accounts.users().at(1).toMap().value("id").toLongLong(), b);
        elsewhere.wipe_user_data(a);
        QCOMPARE(accounts.users(), db.get_all_users());
        // Two accounts less the wiped A leaves B alone.
        QCOMPARE(accounts.users().size(), 1);
    }
};

KESTRUNE_TEST_MAIN(TestAccountsCache)
#include "test_accounts_cache.moc"
