// The process-wide current encryption service against a real vault file:
// which salt initialize_encryption picks, replacement, clearing, failure.
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "support/test_env.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFile>

#include <exception>

using kestrune::EncryptionService;

namespace {

const QString kPassword = QStringLiteral("master pässword 🔑");
const QString kFailed = QString::fromLatin1(kestrune::PLACEHOLDER_DECRYPTION_FAILED);

// value_sql is pasted in as SQL text, because NULL and X'' are literals, so it must come from the
// test's own constants. A separate connection writes past the database manager, and the compare
// with 1 proves that exactly one account changed.
void set_vault_salt_sql(qint64 user_id, const char *value_sql)
{
    SQLite::Database db(kestrune::get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement st(db, std::string("UPDATE users SET vault_salt = ") + value_sql + " WHERE id = ?");
    st.bind(1, static_cast<std::int64_t>(user_id));
    QCOMPARE(st.exec(), 1);
}

} // namespace

// The tests compare keys by exchanging tokens: a token made by one service opens in another that
// holds the same key, while under a different key decrypt returns the placeholder text instead of
// throwing.
class TestCurrentEncryption : public QObject {
    Q_OBJECT

    // One service over the fallback salt, built once: the reference key for
    // every case that must fall back.
    std::unique_ptr<EncryptionService> fallback_;
    int accounts_ = 0;

    // The running number gives every call an unused email, so a case that alters its account's
    // salt cannot affect another case.
    qint64 new_account()
    {
        ++accounts_;
        return kestrune::get_db_manager().register_vault(QStringLiteral("Holder %1").arg(accounts_),
                                                         QStringLiteral("holder%1@example.org").arg(accounts_),
                                                         kPassword);
    }

    // The current service holds the fallback key: tokens cross both ways.
    void verify_fallback_key(EncryptionService *service)
    {
        QVERIFY(service);
        // Equal salts alone would not show that the keys are equal; the tokens that follow do.
        QCOMPARE(service->salt(), kestrune::fallback_salt());
        QCOMPARE(fallback_->decrypt(service->encrypt(QStringLiteral("field"))), QStringLiteral("field"));
        QCOMPARE(service->decrypt(fallback_->encrypt(QStringLiteral("field"))), QStringLiteral("field"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!kestrune::get_encryption_service());
        // Built directly, not through initialize_encryption, so it never becomes the current
        // service and cleanup() leaves it alone.
        fallback_ = std::make_unique<EncryptionService>(kPassword, kestrune::fallback_salt());
    }

    // QtTest calls this after every test function and data row, even a failed one, so no service
    // carries over to the next.
    void cleanup() { kestrune::clear_encryption(); }

    void without_account_id_uses_fallback_salt()
    {
        EncryptionService *service = kestrune::initialize_encryption(kPassword);
        QCOMPARE(kestrune::get_encryption_service(), service);
        verify_fallback_key(service);
    }

    void id_zero_or_unknown_uses_fallback_salt_data()
    {
        QTest::addColumn<qint64>("user_id");
        QTest::newRow("0") << qint64(0);
        QTest::newRow("no such account") << qint64(987654);
    }

    void id_zero_or_unknown_uses_fallback_salt()
    {
        QFETCH(qint64, user_id);
        verify_fallback_key(kestrune::initialize_encryption(kPassword, user_id));
    }

    void registered_account_uses_its_vault_salt()
    {
        const qint64 id = new_account();
        const std::optional<QByteArray> stored = kestrune::get_db_manager().get_vault_salt(id);
        QVERIFY(stored);
        QCOMPARE(stored->size(), 16);

        EncryptionService *service = kestrune::initialize_encryption(kPassword, id);
        QVERIFY(service);
        QCOMPARE(kestrune::get_encryption_service(), service);
        QCOMPARE(service->salt(), *stored);
        // Same password, other salt: the keys differ.
        QCOMPARE(service->decrypt(fallback_->encrypt(QStringLiteral("field"))), kFailed);
        QCOMPARE(fallback_->decrypt(service->encrypt(QStringLiteral("field"))), kFailed);
        // A later unlock of the same account reads the same key.
        const QByteArray token = service->encrypt(QStringLiteral("kept"));
        // This call replaces the current service, so the earlier pointer must not be used after
        // it; only the token carries over.
        QCOMPARE(kestrune::initialize_encryption(kPassword, id)->decrypt(token), QStringLiteral("kept"));
    }

    void missing_vault_salt_uses_fallback_data()
    {
        QTest::addColumn<QByteArray>("value_sql");
        QTest::newRow("NULL") << QByteArray("NULL");
        // In SQLite a zero-length blob is not NULL, so the two forms of a missing salt need a row
        // each.
        QTest::newRow("zero-length blob") << QByteArray("X''");
    }

    void missing_vault_salt_uses_fallback()
    {
        QFETCH(QByteArray, value_sql);
        const qint64 id = new_account();
        set_vault_salt_sql(id, value_sql.constData());
        verify_fallback_key(kestrune::initialize_encryption(kPassword, id));
    }

    void second_initialize_replaces_the_first()
    {
        // With no account id both services use the fallback salt, so the password alone makes the
        // keys differ.
        EncryptionService *first = kestrune::initialize_encryption(QStringLiteral("first password"));
        const QByteArray token = first->encrypt(QStringLiteral("under the first key"));
        EncryptionService *second = kestrune::initialize_encryption(QStringLiteral("second password"));
        QVERIFY(second);
        QCOMPARE(kestrune::get_encryption_service(), second);
        QVERIFY(second->has_key());
        QCOMPARE(second->decrypt(token), kFailed);
    }

    void clear_encryption_leaves_none()
    {
        kestrune::clear_encryption();  // nothing current: does nothing
        QVERIFY(!kestrune::get_encryption_service());
        QVERIFY(kestrune::initialize_encryption(kPassword));
        kestrune::clear_encryption();
        QVERIFY(!kestrune::get_encryption_service());
        kestrune::clear_encryption();
        QVERIFY(!kestrune::get_encryption_service());
    }

    // Runs last: it damages the vault file for a moment.
    void failed_initialize_leaves_none()
    {
        const qint64 id = new_account();
        QVERIFY(kestrune::initialize_encryption(kPassword, id));

        const QString path = kestrune::get_db_manager().db_path();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A run of 'x' bytes lacks the SQLite header, so reading the account's salt has to fail
        // with an exception, not end in the fallback salt as it does for an unknown account.
        file.write(QByteArray(8192, 'x'));
        file.close();

        // The outcome is only noted here and asserted after the file is restored: a failing
        // QVERIFY returns at once and would leave the vault damaged.
        bool threw = false;
        try {
            kestrune::initialize_encryption(kPassword, id);
        } catch (const std::exception &) {
            threw = true;
        }

        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(original);
        file.close();

        QVERIFY(threw);
        // The earlier service was cleared first and nothing took its place.
        QVERIFY(!kestrune::get_encryption_service());
        // With the file restored the same account opens again, so the failure left no lasting
        // state behind.
        QVERIFY(kestrune::initialize_encryption(kPassword, id));
    }
};

KESTRUNE_TEST_MAIN(TestCurrentEncryption)
#include "test_current_encryption.moc"
