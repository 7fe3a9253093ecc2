// EncryptionService: key derivation known answers, field tokens and the
// placeholder texts, clear(), and the fixed fallback salt.
#include "services/encryption_service.h"
#include "services/fernet.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <stdexcept>

using kestrune::EncryptionService;

namespace {

// A file that does not parse, or whose top level is not an object, comes back as an empty object
// and not as an error, so a caller would then see missing values or no cases.
QJsonObject load_object(const QString &name)
{
    return QJsonDocument::fromJson(kestrune::test::read_file(kestrune::test::data_file(name))).object();
}

// Aborts the whole run when the fixture is malformed, because a wrong or empty key would make the
// tests built on it fail for reasons unrelated to the service.
QByteArray b64url(const QString &text)
{
    QByteArray out;
    if (!kestrune::base64url_decode(text.toLatin1(), out))
        qFatal("test data is not base64url");
    return out;
}

// The characters take one, two, three and four bytes in UTF-8 ("T", "ü", the dash, the key sign),
// so a conversion that loses characters outside ASCII or outside the BMP has something to lose
// here.
const QString kPassword = QStringLiteral("Tr0ub4dor&3 – ünïcødé 🔑");
// Sixteen bytes; wrong_password_or_salt changes the byte at index 15, so the salt must not get
// shorter.
const QByteArray kSalt = QByteArray::fromHex("5f1e2d3c4b5a69788796a5b4c3d2e1f0");

// The length is found by looking for the terminating NUL, so a literal passed here cannot carry a
// zero byte inside it. The return type also matches the QByteArray column that the rows fill.
QByteArray raw_bytes(const char *s) { return QByteArray(s); }

} // namespace

// The services are built once, before the tests run, and are then shared. They must therefore keep
// their keys to the end: the test for clear() works on a service of its own, and tests that need
// another password or salt build temporaries.
class TestEncryptionService : public QObject {
    Q_OBJECT

    std::unique_ptr<EncryptionService> service_;  // kPassword, kSalt
    std::unique_ptr<EncryptionService> twin_;     // built again from the same inputs
    std::unique_ptr<EncryptionService> vector_;   // over the Fernet test-vector key
    QByteArray vector_key_;

private slots:
    // QtTest runs this before the other test functions and skips them if a check in it fails, so
    // the tests can use the pointers without testing them for null.
    void initTestCase()
    {
        service_ = std::make_unique<EncryptionService>(kPassword, kSalt);
        twin_ = std::make_unique<EncryptionService>(kPassword, kSalt);
        // The key comes from the same file as the tokens in published_decrypt_cases_data, so key
        // and tokens change together. The raw bytes are kept as well, because some tests build a
        // bare Fernet over this key to make tokens that the service's own encrypt would not
        // produce.
        vector_key_ = b64url(load_object(QStringLiteral("fernet/decrypt-cases.json"))
                                 .value(QStringLiteral("secret")).toString());
        vector_ = EncryptionService::from_key(vector_key_);
        QVERIFY(service_->has_key());
        QCOMPARE(service_->salt(), kSalt);
    }

    // Salt and key are stored as hex in the file, the text form of the key as it stands. The
    // iteration count travels along as a column so that the test can check it against the built-in
    // constant.
    void kdf_known_answers_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("fernet_key_text");
        for (const QJsonValue &v : load_object(QStringLiteral("kdf.json")).value(QStringLiteral("cases")).toArray()) {
            const QJsonObject c = v.toObject();
            QTest::newRow(qPrintable(c.value(QStringLiteral("password")).toString()))
                << c.value(QStringLiteral("password")).toString()
                << QByteArray::fromHex(c.value(QStringLiteral("salt_hex")).toString().toLatin1())
                << c.value(QStringLiteral("iterations")).toInt()
                << QByteArray::fromHex(c.value(QStringLiteral("key_hex")).toString().toLatin1())
                << c.value(QStringLiteral("fernet_key_text")).toString().toLatin1();
        }
    }

    void kdf_known_answers()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, iterations);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, fernet_key_text);
        // The next call passes no count, so the file's answers apply only while the built-in count
        // equals theirs. Checking this first reports a changed constant as such, and not as an
        // unexplained key mismatch.
        QCOMPARE(iterations, EncryptionService::PBKDF2_ITERATIONS);
        QCOMPARE(EncryptionService::derive_key(password, salt), key);
        // Encodes the expected key from the file, not a derived one, so a failure here points at
        // the base64url encoder and not at PBKDF2.
        QCOMPARE(kestrune::base64url_encode(key), fernet_key_text);

        // The constructor derives the same key: its tokens open under a
        // service built directly over the known key, and the other way round.
        EncryptionService derived(password, salt);
        const auto known = EncryptionService::from_key(key);
        QCOMPARE(known->decrypt(derived.encrypt(QStringLiteral("kat"))), QStringLiteral("kat"));
        QCOMPARE(derived.decrypt(known->encrypt(QStringLiteral("kat"))), QStringLiteral("kat"));
    }

    // Salts of any length, and the iteration count, reach PBKDF2 unchanged
    // (answers from an independent PBKDF2 implementation).
    void kdf_salt_lengths_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("key");
        // The counts 1, 2 and 3 differ from row to row, so a derive_key that ignored its third
        // argument could match at most one row. The salts of 0, 3 and 17 bytes would likewise
        // expose padding or cutting to 16 bytes.
        QTest::newRow("empty salt") << QStringLiteral("pw") << QByteArray() << 1
                                    << QByteArray::fromHex("6a65192736d636be9f08743ea5a9e37cf93c2701cc689aac593a23a0a9df5677");
        QTest::newRow("empty password, 3-byte salt") << QString() << QByteArray::fromHex("000102") << 2
                                    << QByteArray::fromHex("63a14e510ab7cbb078b5d482f367b90ceb1f9ce95e6a6f93c6bc4e1c56225017");
        QTest::newRow("17-byte salt") << QStringLiteral("abc") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f10") << 3
                                    << QByteArray::fromHex("797ff95c6a26e27f32be98d4d2b38942bb3a04e741779b947e1fe000492dc19b");
    }

    void kdf_salt_lengths()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, iterations);
        QFETCH(QByteArray, key);
        QCOMPARE(EncryptionService::derive_key(password, salt, iterations), key);
    }

    // The expected value is whatever text decrypt must return, which need not be a plaintext: the
    // same file also holds a token with bad padding, which test_fernet.cpp looks up by its
    // description.
    void published_decrypt_cases_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("expect");
        for (const QJsonValue &v : load_object(QStringLiteral("fernet/decrypt-cases.json"))
                                       .value(QStringLiteral("cases")).toArray()) {
            const QJsonObject c = v.toObject();
            QTest::newRow(qPrintable(c.value(QStringLiteral("desc")).toString()))
                << c.value(QStringLiteral("token")).toString().toLatin1()
                << c.value(QStringLiteral("expect")).toString();
        }
    }

    void published_decrypt_cases()
    {
        QFETCH(QByteArray, token);
        QFETCH(QString, expect);
        QCOMPARE(vector_->decrypt(token), expect);
        // The same token handed over as text.
        QCOMPARE(vector_->decrypt(QString::fromLatin1(token)), expect);
    }

    void round_trip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("correct horse battery staple");
        QTest::newRow("one character") << QStringLiteral("x");
        QTest::newRow("latin") << QStringLiteral("Grüße, señor, ça va?");
        QTest::newRow("cjk") << QStringLiteral("パスワード密码비밀번호");
        QTest::newRow("non-BMP") << QStringLiteral("🔑🐉𝄞 keys");
        // A decoder that takes a leading U+FEFF for a byte order mark and drops it would return
        // "bom", one character short.
        QTest::newRow("leading BOM") << (QChar(0xFEFF) + QStringLiteral("bom"));
        // The explicit length of 6 is needed: without it the conversion would stop at the NUL and
        // the row would test just "a".
        QTest::newRow("NUL and newlines") << QString::fromUtf8("a\0b\r\nc", 6);
        // The service encrypts this text and the mask in the next row like ordinary values.
        // Refusing them as edits is the job of field_sealer::seal_edited, not of encrypt.
        QTest::newRow("placeholder text") << QStringLiteral("[Decryption Failed]");
        QTest::newRow("mask") << kestrune::PASSWORD_MASK;
        // Each character takes two bytes, so the plaintext has 10000 bytes and the token 13432
        // characters, well past the sizes that round_trip_around_buffer_size walks through.
        QTest::newRow("long notes") << QString(5000, QChar(0x00e9));
    }

    void round_trip()
    {
        QFETCH(QString, text);
        const QByteArray token = service_->encrypt(text);
        // token_text_length counts plaintext bytes, so the text is converted to UTF-8 before it is
        // measured; its character count would give too small a result for some of the rows.
        QCOMPARE(token.size(), kestrune::Fernet::token_text_length(text.toUtf8().size()));
        QCOMPARE(service_->decrypt(token), text);
        // The twin shares no state with the service that made the token, so this passes only if
        // the key depends on password and salt and on nothing belonging to one instance.
        QCOMPARE(twin_->decrypt(token), text);
        QCOMPARE(twin_->decrypt(QString::fromLatin1(token)), text);
    }

    // Plaintexts on both sides of the point where a token no longer opens in
    // the service's fixed working buffer.
    void round_trip_around_buffer_size()
    {
        for (int len = 900; len <= 1100; ++len) {
            // The text has len characters but len + 1 bytes, since the final "ü" takes two. The
            // loop thus covers 901 to 1101 bytes, or raw tokens of 969 to 1161 bytes. With the
            // two-byte character at the end, a result cut by one byte would also be broken UTF-8.
            const QString text = QString(len - 1, QLatin1Char('n')) + QChar(0x00fc);
            const QByteArray token = service_->encrypt(text);
            // A plain comparison with QFAIL is used so that the message names the length that
            // failed, which a QCOMPARE inside a loop would not show.
            if (service_->decrypt(token) != text)
                QFAIL(qPrintable(QStringLiteral("length %1 did not come back").arg(len)));
        }
    }

    void token_text_length_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        // 15 bytes are padded to 16, and 57 bytes of header and HMAC make 73; base64 turns each
        // started group of three into four characters, so 25 groups give 100. One byte more needs
        // a second block: 89 bytes, 30 groups, 120 characters.
        QTest::newRow("15 ASCII bytes") << QString(15, QLatin1Char('a')) << 100;
        QTest::newRow("16 ASCII bytes") << QString(16, QLatin1Char('a')) << 120;
        QTest::newRow("32 ASCII bytes") << QString(32, QLatin1Char('a')) << 140;
        // Lengths count UTF-8 bytes, not characters.
        QTest::newRow("8 two-byte characters") << QString(8, QChar(0x00e9)) << 120;
        // Four characters of four bytes make 16 bytes, hence 120. QString stores each of them as
        // two UTF-16 units, so counting units would give 8 and a wrong length of 100.
        QTest::newRow("4 four-byte characters") << QStringLiteral("🔑🔑🔑🔑") << 120;
        QTest::newRow("5 three-byte characters") << QString(5, QChar(0x20ac)) << 100;
    }

    void token_text_length()
    {
        QFETCH(QString, text);
        QFETCH(int, length);
        const QByteArray token = service_->encrypt(text);
        QCOMPARE(token.size(), length);
        // Both bounds are needed to refuse bytes from 0x80 up: where char is signed they are
        // negative and fail the first comparison, where it is unsigned they fail the second.
        for (const char c : token)
            QVERIFY(c > ' ' && c < 0x7f);
    }

    // A token's timestamp counts whole seconds, so two calls in a row usually share it; the
    // difference then has to come from a fresh IV.
    void two_encryptions_differ()
    {
        const QString text = QStringLiteral("same text");
        const QByteArray a = service_->encrypt(text);
        const QByteArray b = service_->encrypt(text);
        QVERIFY(a != b);
        QCOMPARE(service_->decrypt(a), text);
        QCOMPARE(service_->decrypt(b), text);
    }

    void empty_values()
    {
        // Empty text gives no token at all, not a token of an empty plaintext. QCOMPARE treats a
        // null and an empty QByteArray as equal, so these two lines do not tell which of them
        // comes back.
        QCOMPARE(service_->encrypt(QString()), QByteArray());
        QCOMPARE(service_->encrypt(QStringLiteral("")), QByteArray());
        // The byte overload must return a null string, while for the text overload the next line
        // asks only for an empty one.
        QVERIFY(service_->decrypt(QByteArray()).isNull());
        QVERIFY(service_->decrypt(QString()).isEmpty());
        // A token of empty plaintext (another writer may make one) opens to "".
        const kestrune::Fernet f(vector_key_);
        QCOMPARE(vector_->decrypt(f.encrypt(QByteArray())), QString());
    }

    void wrong_password_or_salt()
    {
        const QByteArray token = service_->encrypt(QStringLiteral("for the right key only"));
        const QString failed = QString::fromLatin1(kestrune::PLACEHOLDER_DECRYPTION_FAILED);
        // The added space must change the key, so a password is not trimmed before derivation.
        QCOMPARE(EncryptionService(kPassword + QLatin1Char(' '), kSalt).decrypt(token), failed);
        QByteArray other_salt = kSalt;
        // Flips the lowest bit of the last byte, 0xf0 to 0xf1: the smallest possible change, and
        // one that would go unnoticed if the end of the salt were dropped.
        other_salt[15] = static_cast<char>(other_salt[15] ^ 1);
        QCOMPARE(EncryptionService(kPassword, other_salt).decrypt(token), failed);
    }

    void garbage_tokens_data()
    {
        QTest::addColumn<QByteArray>("token");
        // Eight characters from the base64url alphabet decode without error to six bytes, so this
        // has to be refused for its length. The smallest token has 73 bytes.
        QTest::newRow("word") << QByteArray("password");
        QTest::newRow("base64 of too little") << QByteArray("gAAAAAAA");
        // The spaces lie outside the base64url alphabet, so this fails at decoding.
        QTest::newRow("plain text stored as a blob") << QByteArray("hunter2 hunter2 hunter2 hunter2");
        QTest::newRow("binary") << QByteArray::fromHex("00ff00ff80");
    }

    void garbage_tokens()
    {
        QFETCH(QByteArray, token);
        QCOMPARE(service_->decrypt(token), QString::fromLatin1(kestrune::PLACEHOLDER_DECRYPTION_FAILED));
    }

    void non_text_token_argument()
    {
        // A token handed over as text with characters outside ASCII cannot be
        // base64url; it is rejected like any malformed token.
        const QString token = QString::fromLatin1(service_->encrypt(QStringLiteral("x"))) + QChar(0x00e9);
        QCOMPARE(service_->decrypt(token), QString::fromLatin1(kestrune::PLACEHOLDER_DECRYPTION_FAILED));
    }

    // Tokens with a correct HMAC whose plaintext is not UTF-8 give "[Error]";
    // the valid neighbours of each bad sequence still open.
    void plaintext_utf8_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<bool>("valid");
        QTest::newRow("lone continuation byte") << raw_bytes("a\x80z") << false;
        QTest::newRow("0xff") << raw_bytes("\xff") << false;
        // An overlong form spells a character in more bytes than it needs: these two carry the
        // value 0x2f, a slash, which has a one-byte form. Accepting it would give one text several
        // encodings.
        QTest::newRow("overlong slash") << raw_bytes("\xc0\xaf") << false;
        QTest::newRow("overlong NUL, 3 bytes") << raw_bytes("\xe0\x80\x80") << false;
        QTest::newRow("surrogate D800") << raw_bytes("\xed\xa0\x80") << false;
        // The two three-byte groups carry D83D and DD11, the UTF-16 halves of U+1F511. In UTF-8
        // that character must be a single four-byte sequence.
        QTest::newRow("surrogate pair as CESU-8") << raw_bytes("\xed\xa0\xbd\xed\xb4\x91") << false;
        // Carries the value 0x110000, one past the last code point; the row for U+10FFFF holds its
        // valid neighbour.
        QTest::newRow("above U+10FFFF") << raw_bytes("\xf4\x90\x80\x80") << false;
        QTest::newRow("truncated euro sign") << raw_bytes("ab\xe2\x82") << false;
        QTest::newRow("five-byte form") << raw_bytes("\xf8\x88\x80\x80\x80") << false;
        QTest::newRow("U+10FFFF") << raw_bytes("\xf4\x8f\xbf\xbf") << true;
        QTest::newRow("U+FFFF") << raw_bytes("\xef\xbf\xbf") << true;
        // The last code point before the surrogate range, so a range check that starts one too
        // early fails here.
        QTest::newRow("U+D7FF") << raw_bytes("\xed\x9f\xbf") << true;
        QTest::newRow("euro sign") << raw_bytes("ab\xe2\x82\xac") << true;
    }

    void plaintext_utf8()
    {
        QFETCH(QByteArray, plain);
        QFETCH(bool, valid);
        // The service's encrypt takes a QString and so offers no way to pass raw invalid bytes. A
        // Fernet over the same key produces a correct HMAC around them, which takes the test past
        // authentication to the text conversion. Its failure has a placeholder of its own,
        // distinct from the one for a token that does not open.
        const kestrune::Fernet f(vector_key_);
        const QString text = vector_->decrypt(f.encrypt(plain));
        if (valid)
            QCOMPARE(text.toUtf8(), plain);
        else
            QCOMPARE(text, QString::fromLatin1(kestrune::PLACEHOLDER_ERROR));
    }

    // The bytes are written out here because a test that calls fallback_salt() on both sides, as
    // the rows in test_field_sealer.cpp do, would follow a changed value without failing.
    void fallback_salt_is_fixed()
    {
        // These bytes are part of every installation's key for accounts
        // without a vault salt; a change would make such tokens unreadable.
        QCOMPARE(kestrune::fallback_salt(), QByteArray::fromHex("29ba7d3a3c503168c3732d12791fb05b"));
    }

    // A key of the wrong length is reported by an exception and not by a null pointer. 31 bytes is
    // one short of the required 32.
    void from_key_sizes()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, EncryptionService::from_key(QByteArray(31, 'k')));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, EncryptionService::from_key(QByteArray()));
    }

    void clear_forgets_the_key()
    {
        // The salt is merely stored beside the key and does not alter it: vector_, built over the
        // same key without this salt, opens the token at the end of the test.
        auto service = EncryptionService::from_key(vector_key_, QByteArray("salt"));
        const QByteArray token = service->encrypt(QStringLiteral("before clear"));
        QCOMPARE(service->decrypt(token), QStringLiteral("before clear"));

        service->clear();
        QVERIFY(!service->has_key());
        QVERIFY(service->salt().isEmpty());
        // Cleared: empty results, never a placeholder text.
        QCOMPARE(service->decrypt(token), QString());
        QCOMPARE(service->decrypt(QString::fromLatin1(token)), QString());
        // With a key present garbage gives the failure placeholder, as garbage_tokens shows. The
        // empty result here means that the missing key decides the outcome, whatever the token
        // looks like.
        QCOMPARE(service->decrypt(QByteArray("garbage")), QString());
        QCOMPARE(service->encrypt(QStringLiteral("after clear")), QByteArray());

        service->clear();  // a second clear is harmless
        QVERIFY(!service->has_key());
        // The token itself is still good for anyone holding the key.
        QCOMPARE(vector_->decrypt(token), QStringLiteral("before clear"));
    }
};

// The .moc file is included after the class because moc's generated code for a Q_OBJECT class
// defined in a source file needs the full definition above it.
KESTRUNE_TEST_MAIN(TestEncryptionService)
#include "test_encryption_service.moc"
