// Sealing and opening one field with the real Fernet key derivation.
#include "services/encryption_service.h"
#include "services/field_sealer.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace kestrune;

// Both services are shared by the tests and are not changed by them. They differ in key and in
// salt, so other_ stands for a service that is present but holds the wrong key.
class TestFieldSealer : public QObject {
    Q_OBJECT

    std::unique_ptr<EncryptionService> service_;
    std::unique_ptr<EncryptionService> other_;

private slots:
    void initTestCase()
    {
        // from_key takes the 32 bytes as the finished key, so no password is involved.
        service_ = EncryptionService::from_key(QByteArray(32, 'k'), QByteArray(16, 's'));
        other_ = EncryptionService::from_key(QByteArray(32, 'o'), QByteArray(16, 't'));
    }

    // The match is on the whole text, exact and case-sensitive: one trailing space or a small
    // letter makes it an ordinary value. A user value that equals a placeholder exactly cannot be
    // told apart from one.
    void placeholderRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("locked") << "[Locked]" << true;
        QTest::newRow("undecryptable") << "[Decryption Failed]" << true;
        QTest::newRow("error") << "[Error]" << true;
        QTest::newRow("value") << "hunter2" << false;
        QTest::newRow("near miss") << "[Locked] " << false;
        QTest::newRow("other case") << "[locked]" << false;
        QTest::newRow("empty") << "" << false;
    }

    void placeholderRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, placeholder);
        QCOMPARE(field_sealer::is_placeholder(QStringView(text)), placeholder);
        const QByteArray utf8 = text.toUtf8();
        // The overload for UTF-8 bytes must agree with the one for UTF-16 text on each row, so a
        // new placeholder has to be known to both.
        QCOMPARE(field_sealer::is_placeholder(QByteArrayView(utf8)), placeholder);
    }

    void sealedOpensUnderTheSameKeyOnly()
    {
        const QString secret = QStringLiteral("p\u00e4ss w\u00f6rd \U0001F511");
        const QByteArray token = field_sealer::seal(*service_, secret);
        QVERIFY(!token.isEmpty());
        const field_sealer::Opened opened = field_sealer::open(service_.get(), token);
        QVERIFY(opened.ok());
        QCOMPARE(opened.text, secret);

        // The service's own decrypt would return the text "[Decryption Failed]" here. open reports
        // the failure in a separate member and leaves the text empty, so a placeholder cannot pass
        // for a field's value.
        const field_sealer::Opened wrong = field_sealer::open(other_.get(), token);
        QCOMPARE(wrong.failure, field_sealer::OpenFailure::Undecryptable);
        QVERIFY(wrong.text.isEmpty());
        // A null service means that there is no key at the moment. This is kept apart from
        // Undecryptable because nothing has been learned about the token.
        const field_sealer::Opened locked = field_sealer::open(nullptr, token);
        QCOMPARE(locked.failure, field_sealer::OpenFailure::Locked);
        const field_sealer::Opened garbage = field_sealer::open(service_.get(), QByteArrayView("not a token"));
        QCOMPARE(garbage.failure, field_sealer::OpenFailure::Undecryptable);
        // An empty token is an empty field, whatever the key.
        QVERIFY(field_sealer::open(nullptr, QByteArrayView()).ok());
    }

    void emptyTextSealsToAZeroLengthToken()
    {
        const QByteArray token = field_sealer::seal(*service_, QString());
        // Stricter than the tests of encrypt, where QCOMPARE does not tell null from empty: seal
        // must return an array that is empty but not null.
        QVERIFY(!token.isNull());
        QVERIFY(token.isEmpty());
    }

    void editedFields_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sealed");
        // The enum goes through an int column and is cast back in the test.
        const int password = int(field_sealer::Field::Password);
        const int notes = int(field_sealer::Field::Notes);
        QTest::newRow("new password") << password << "new" << true;
        // The two fields differ on purpose. An empty password or the mask means "unchanged", while
        // empty notes really clear the field and bullets in notes are ordinary text. A placeholder
        // is refused for both, since sealing it would replace the stored token with the encrypted
        // placeholder.
        QTest::newRow("empty password keeps the stored one") << password << "" << false;
        QTest::newRow("the mask keeps the stored one") << password << PASSWORD_MASK << false;
        QTest::newRow("placeholder password") << password << "[Decryption Failed]" << false;
        QTest::newRow("new notes") << notes << "n" << true;
        QTest::newRow("emptied notes") << notes << "" << true;
        QTest::newRow("placeholder notes") << notes << "[Locked]" << false;
        QTest::newRow("bullets in notes are a value") << notes << PASSWORD_MASK << true;
    }

    void editedFields()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(bool, sealed);
        const auto token = field_sealer::seal_edited(*service_, field_sealer::Field(field), text);
        // No value means that the stored token stays as it is. A value of zero length is something
        // else: the "emptied notes" row returns one, and it opens as empty text.
        QCOMPARE(token.has_value(), sealed);
        if (token)
            QCOMPARE(field_sealer::open(service_.get(), *token).text, text);
    }

    void keyCurrent_data()
    {
        QTest::addColumn<QByteArray>("serviceSalt");
        QTest::addColumn<std::optional<QByteArray>>("stored");
        QTest::addColumn<bool>("current");
        QTest::newRow("same salt") << QByteArray(16, 'a') << std::optional<QByteArray>(QByteArray(16, 'a')) << true;
        QTest::newRow("changed salt") << QByteArray(16, 'a') << std::optional<QByteArray>(QByteArray(16, 'b'))
                                      << false;
        // A missing salt and an empty one both stand for the fallback salt, so a service built
        // with that salt is current in either case.
        QTest::newRow("none stored: the fallback") << fallback_salt() << std::optional<QByteArray>() << true;
        QTest::newRow("empty stored: the fallback") << fallback_salt() << std::optional<QByteArray>(QByteArray())
                                                    << true;
        QTest::newRow("none stored, other key") << QByteArray(16, 'a') << std::optional<QByteArray>() << false;
    }

    void keyCurrent()
    {
        QFETCH(QByteArray, serviceSalt);
        QFETCH(std::optional<QByteArray>, stored);
        QFETCH(bool, current);
        // The decision rests on salts alone; neither key nor password is passed in. A wrong
        // password with the right salt would therefore not be noticed here.
        QCOMPARE(field_sealer::key_is_current(serviceSalt, stored), current);
    }
};

KESTRUNE_TEST_MAIN(TestFieldSealer)
#include "test_field_sealer.moc"
