// Fernet token codec: published vectors, length rules, tampering, strict
// base64url, and reuse of the keyed contexts across calls.
#include "services/fernet.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <stdexcept>

using kestrune::Fernet;

namespace {

// Returns the document and not an object, because some vector files have an array at the top level
// and others an object. A file that does not parse gives a null document, whose array is empty;
// the isEmpty checks in the callers catch that.
QJsonDocument load_json(const QString &name)
{
    return QJsonDocument::fromJson(kestrune::test::read_file(kestrune::test::data_file(name)));
}

// A secret that does not decode aborts the run, so it is not mistaken for a failure of the codec.
QByteArray secret_key(const QString &secret)
{
    QByteArray key;
    if (!kestrune::base64url_decode(secret.toLatin1(), key))
        qFatal("test vector secret is not base64url");
    return key;
}

// 32 bytes: the first 16 sign the token and the last 16 are the AES key. other_key_is_rejected
// depends on this split when it changes byte 0 or byte 31.
const QByteArray kKey = QByteArray::fromHex("730ff4c7af3d46923e8ed451ee813c87f790b0a226bc96a92de49b5e9c05e1ee");
// Passed to encrypt_at together with a fixed time, it makes the token the same on each run.
// encrypt, by contrast, takes neither and picks its own.
const QByteArray kIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// Whole seconds since the Unix epoch, rounded down, the same unit as the timestamp in a token, so
// the two can be compared directly.
std::uint64_t now_seconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

// There are no members: the tests build their Fernet objects locally, so a cipher context left in
// an odd state by one test cannot influence another.
class TestFernet : public QObject {
    Q_OBJECT

private slots:
    void generate_vector()
    {
        const QJsonArray cases = load_json(QStringLiteral("fernet/generate.json")).array();
        // Without this check an unreadable or empty file would skip the loop and the test would
        // pass without having compared anything.
        QVERIFY(!cases.isEmpty());
        for (const QJsonValue &v : cases) {
            const QJsonObject c = v.toObject();
            QByteArray iv;
            // The file lists the IV as an array of numbers; the cast keeps the low eight bits, so
            // values from 128 up also land as the right byte where char is signed.
            for (const QJsonValue &b : c.value(QStringLiteral("iv")).toArray())
                iv.append(static_cast<char>(b.toInt()));
            Fernet f(secret_key(c.value(QStringLiteral("secret")).toString()));
            const auto t = static_cast<std::uint64_t>(c.value(QStringLiteral("unix_time")).toInteger());
            const QByteArray expected = c.value(QStringLiteral("token")).toString().toLatin1();
            const QByteArray src = c.value(QStringLiteral("src")).toString().toUtf8();
            QCOMPARE(f.encrypt_at(src, t, iv), expected);
            // The keyed contexts are reused: a second token must come out the same.
            QCOMPARE(f.encrypt_at(src, t, iv), expected);
        }
    }

    void verify_vector()
    {
        const QJsonArray cases = load_json(QStringLiteral("fernet/verify.json")).array();
        QVERIFY(!cases.isEmpty());
        for (const QJsonValue &v : cases) {
            const QJsonObject c = v.toObject();
            Fernet f(secret_key(c.value(QStringLiteral("secret")).toString()));
            // The output starts with old contents to show that decrypt replaces them and does not
            // append to them.
            QByteArray plain("stale contents");
            QCOMPARE(f.decrypt(c.value(QStringLiteral("token")).toString().toLatin1(), plain),
                     Fernet::Result::Ok);
            QCOMPARE(plain, c.value(QStringLiteral("src")).toString().toUtf8());
        }
    }

    void token_length_data()
    {
        QTest::addColumn<int>("plaintext_len");
        QTest::addColumn<int>("text_len");
        QTest::newRow("0 bytes") << 0 << 100;
        QTest::newRow("1 byte") << 1 << 100;
        QTest::newRow("15 bytes") << 15 << 100;
        QTest::newRow("16 bytes") << 16 << 120;
        QTest::newRow("31 bytes") << 31 << 120;
        QTest::newRow("32 bytes") << 32 << 140;
        QTest::newRow("47 bytes") << 47 << 140;
        // 48 bytes fill three blocks, so padding adds a whole fourth: 57 + 64 = 121 bytes, 41
        // started groups of three, 164 characters. One byte less stays at three blocks: 57 + 48 =
        // 105 bytes, 35 groups, 140 characters.
        QTest::newRow("48 bytes") << 48 << 164;
        QTest::newRow("1000 bytes") << 1000 << 1420;
    }

    void token_length()
    {
        QFETCH(int, plaintext_len);
        QFETCH(int, text_len);
        Fernet f(kKey);
        const QByteArray plain(plaintext_len, 'x');
        const QByteArray token = f.encrypt(plain);
        QCOMPARE(token.size(), text_len);
        QCOMPARE(Fernet::token_text_length(plaintext_len), text_len);
        QByteArray raw;
        QVERIFY(kestrune::base64url_decode(token, raw));
        // The 57 bytes are version (1), timestamp (8), IV (16) and HMAC (32). PKCS7 padding adds 1
        // to 16 bytes, so the ciphertext has one block more than the plaintext has full ones: 0
        // bytes give 73, 16 bytes give 89.
        QCOMPARE(raw.size(), 57 + 16 * (plaintext_len / 16 + 1));
        QByteArray back;
        QCOMPARE(f.decrypt(token, back), Fernet::Result::Ok);
        QCOMPARE(back, plain);
    }

    void header_of_new_token()
    {
        Fernet f(kKey);
        // The clock is read before and after the call, so the check below still holds when the
        // second changes while the token is being made.
        const std::uint64_t before = now_seconds();
        const QByteArray token = f.encrypt("abc");
        const std::uint64_t after = now_seconds();
        QByteArray raw;
        QVERIFY(kestrune::base64url_decode(token, raw));
        QCOMPARE(static_cast<unsigned char>(raw[0]), 0x80);
        std::uint64_t t = 0;
        // Bytes 1 to 8 hold the timestamp with the most significant byte first. The cast to
        // unsigned char keeps bytes from 0x80 up from being sign-extended over the bits already
        // collected.
        for (int i = 1; i <= 8; ++i)
            t = (t << 8) | static_cast<unsigned char>(raw[i]);
        QVERIFY(t >= before && t <= after);
        // Fresh IVs: the same plaintext twice gives different tokens.
        QVERIFY(f.encrypt("abc") != token);
    }

    void any_changed_byte_is_rejected()
    {
        Fernet f(kKey);
        const QByteArray token = f.encrypt_at("attack at dawn", 1700000000, kIv);
        QByteArray raw;
        QVERIFY(kestrune::base64url_decode(token, raw));
        // Walks over version, timestamp, IV, ciphertext and HMAC alike. The 14-byte plaintext
        // gives a raw token of 73 bytes, and with two masks that makes 146 altered tokens.
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // The masks flip the lowest and the highest bit of the byte, so a comparison that
            // ignored either end would be noticed.
            for (const char mask : {char(0x01), char(0x80)}) {
                QByteArray bad = raw;
                bad[i] = static_cast<char>(bad[i] ^ mask);
                QByteArray plain;
                // The altered bytes are encoded afresh, so the text is canonical base64url and the
                // refusal must come from the token's contents and not from the decoder.
                if (f.decrypt(kestrune::base64url_encode(bad), plain) != Fernet::Result::Invalid)
                    QFAIL(qPrintable(QStringLiteral("byte %1 changed, token still opened").arg(i)));
                QVERIFY(plain.isEmpty());
            }
        }
        // The unchanged token must still open. This shows that the changes caused the refusals,
        // and that the same object works after a long run of failures.
        QByteArray plain;
        QCOMPARE(f.decrypt(token, plain), Fernet::Result::Ok);
    }

    void other_key_is_rejected()
    {
        Fernet f(kKey);
        QByteArray other_signing = kKey;
        // Byte 0 lies in the signing half, so the HMAC check fails and the result is certain to be
        // Invalid.
        other_signing[0] = static_cast<char>(other_signing[0] ^ 1);
        QByteArray other_encryption = kKey;
        other_encryption[31] = static_cast<char>(other_encryption[31] ^ 1);
        const QByteArray token = f.encrypt("secret");
        QByteArray plain;
        QCOMPARE(Fernet(other_signing).decrypt(token, plain), Fernet::Result::Invalid);
        // Same signing key: the HMAC passes, the wrong AES key yields garbage
        // that almost never ends in valid padding; the plaintext never matches.
        const Fernet::Result r = Fernet(other_encryption).decrypt(token, plain);
        // A random final block ends in valid padding about once in 256 times, mostly through a
        // last byte of 0x01. Demanding Invalid alone would make the test fail now and then, since
        // encrypt uses a new IV on each run.
        QVERIFY(r == Fernet::Result::Invalid || plain != "secret");
    }

    void malformed_text_data()
    {
        QTest::addColumn<QByteArray>("token");
        // "hello" fits in one block, so the token has 73 bytes and 100 characters and ends in
        // "==". The rows below that cut or lengthen the end count on these two padding characters.
        const QByteArray good = Fernet(kKey).encrypt_at("hello", 499162800, kIv);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("trailing newline") << good + "\n";
        QTest::newRow("leading space") << " " + good;
        QTest::newRow("padding removed") << good.left(good.size() - 2);
        QTest::newRow("extra padding") << good + "====";
        // This row needs at least one '-' or '_' in the token, as otherwise the replacement
        // changes nothing and the token opens. Fixed key, time and IV keep the text the same from
        // run to run; check this again after changing one of them.
        QTest::newRow("standard alphabet") << QByteArray(good).replace('-', '+').replace('_', '/');
        QTest::newRow("one character short") << good.left(good.size() - 3) + "=";
        // The one-byte array is built explicitly because a "\0" literal would count as an empty
        // string, and the character would be removed and not replaced.
        QTest::newRow("NUL inside") << QByteArray(good).replace(10, 1, QByteArray(1, '\0'));
        QTest::newRow("non-ASCII byte") << QByteArray(good).replace(10, 1, "\xc3");
        // Has the length of a real one-block token, so a check of the length alone would let it
        // through.
        QTest::newRow("only padding") << QByteArray(100, '=');
        // The last sextet before the padding carries unused bits; a text with
        // them set is not the canonical form of any token.
        QByteArray unused_bits = good;
        // The 73rd byte is spread over two characters, the second of which carries two data bits
        // and four zero bits. It can therefore be only 'A', 'Q', 'g' or 'w', and the next letter,
        // such as 'R' after 'Q', sets the lowest unused bit.
        const qsizetype last = unused_bits.indexOf('=') - 1;
        unused_bits[last] = unused_bits[last] == 'A' ? 'B' : static_cast<char>(unused_bits[last] + 1);
        QTest::newRow("unused bits set") << unused_bits;
        QTest::newRow("version only") << kestrune::base64url_encode(QByteArray(1, '\x80'));
        // 1 + 8 + 16 + 32 = 57 bytes: each fixed part is present, but there is no ciphertext block
        // between IV and HMAC. Even an empty plaintext needs one block of padding.
        QTest::newRow("header without ciphertext")
            << kestrune::base64url_encode(QByteArray(1, '\x80') + QByteArray(8 + 16 + 32, '\0'));
    }

    void malformed_text()
    {
        QFETCH(QByteArray, token);
        Fernet f(kKey);
        // On failure the output must be emptied, so that a caller who reuses the buffer cannot
        // take the previous plaintext for this token's.
        QByteArray plain("stale");
        QCOMPARE(f.decrypt(token, plain), Fernet::Result::Invalid);
        QVERIFY(plain.isEmpty());
    }

    void contexts_survive_failures_and_interleaving()
    {
        Fernet f(kKey);
        // A token with a valid HMAC but bad padding leaves the decryption
        // context mid-way; the next token must open normally.
        QByteArray bad_padding;
        // The token must have been made under kKey. With another key the HMAC check would refuse
        // it first, and the decryption context this test is about would not be touched.
        for (const QJsonValue &v : load_json(QStringLiteral("fernet/decrypt-cases.json"))
                                       .object().value(QStringLiteral("cases")).toArray()) {
            if (v.toObject().value(QStringLiteral("desc")).toString().startsWith(QStringLiteral("bad PKCS7")))
                bad_padding = v.toObject().value(QStringLiteral("token")).toString().toLatin1();
        }
        // If the description in the file were reworded, the search would find nothing. An empty
        // token is Invalid too, so without this check the test would go on and prove nothing.
        QVERIFY(!bad_padding.isEmpty());
        QByteArray probe;
        QCOMPARE(f.decrypt(bad_padding, probe), Fernet::Result::Invalid);
        QByteArray plain;
        QList<QByteArray> tokens;
        QList<QByteArray> plains;
        // Lengths 0 to 69 cover ciphertexts of one to five blocks and each padding length from 1
        // to 16.
        for (int len = 0; len < 70; ++len) {
            plains.append(QByteArray(len, static_cast<char>('a' + len % 26)));
            tokens.append(f.encrypt(plains.last()));
            // Puts the failing token between an encryption and the matching decryption at lengths
            // 0, 7, 14 and so on, so a context that is not reset would spoil the next result.
            if (len % 7 == 0)
                (void)f.decrypt(bad_padding, plain);
            QCOMPARE(f.decrypt(tokens.last(), plain), Fernet::Result::Ok);
            QCOMPARE(plain, plains.last());
        }
        // Opens the tokens again from longest to shortest, so bytes left over from a longer
        // plaintext would show up in a shorter one.
        for (qsizetype i = tokens.size() - 1; i >= 0; --i) {
            QCOMPARE(f.decrypt(tokens[i], plain), Fernet::Result::Ok);
            QCOMPARE(plain, plains[i]);
        }
    }

    void large_plaintext()
    {
        Fernet f(kKey);
        QByteArray big(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 131 + 7);
        const QByteArray token = f.encrypt(big);
        // 1048576 bytes are a multiple of 16, so a full padding block is added: 1048592 + 57 =
        // 1048649 raw bytes and 1398200 characters.
        QCOMPARE(token.size(), Fernet::token_text_length(big.size()));
        QByteArray back;
        QCOMPARE(f.decrypt(token, back), Fernet::Result::Ok);
        QCOMPARE(back, big);
    }

    void key_and_iv_sizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("16") << 16;
        QTest::newRow("31") << 31;
        QTest::newRow("33") << 33;
        QTest::newRow("64") << 64;
    }

    void key_and_iv_sizes()
    {
        QFETCH(int, size);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Fernet(QByteArray(size, 'k')));
        // 16 is a wrong length for a key but the right one for an IV, so that row tests the key
        // alone.
        if (size != 16) {
            Fernet f(kKey);
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, f.encrypt_at("x", 0, QByteArray(size, 'i')));
        }
    }

    void base64url_round_trip()
    {
        // Qt's own encoder is the reference for every tail length.
        for (int len = 0; len < 70; ++len) {
            QByteArray bytes(len, Qt::Uninitialized);
            // The first byte, 0xfb, begins with the bits 111110, which base64url writes as '-' and
            // the standard alphabet as '+'. An encoder with the wrong alphabet thus fails from
            // length 1 on.
            for (int i = 0; i < len; ++i)
                bytes[i] = static_cast<char>(0xfb - 37 * i);
            const QByteArray text = kestrune::base64url_encode(bytes);
            QCOMPARE(text, bytes.toBase64(QByteArray::Base64UrlEncoding));
            QByteArray back("stale");
            QVERIFY(kestrune::base64url_decode(text, back));
            QCOMPARE(back, bytes);
        }
    }

    void base64url_rejects_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no padding") << QByteArray("YQ");
        QTest::newRow("short padding") << QByteArray("YQ=");
        QTest::newRow("three pads") << QByteArray("Y===");
        QTest::newRow("four pads") << QByteArray("====");
        QTest::newRow("pad inside") << QByteArray("YQ==YWJj");
        QTest::newRow("pad then char") << QByteArray("YW=j");
        // '8' leaves its two unused bits at zero and the padding is right, so the
        // standard-alphabet characters are the one reason to refuse this text.
        QTest::newRow("plus") << QByteArray("+/8=");
        QTest::newRow("slash") << QByteArray("ab/c");
        QTest::newRow("space") << QByteArray("YW Jj");
        QTest::newRow("CRLF") << QByteArray("YWJj\r\n");
        // "YQ==" is the canonical text for one byte. 'R' differs from 'Q' only in the lowest of
        // the four unused bits, so a lenient decoder would return the same byte for both.
        QTest::newRow("bits after one byte") << QByteArray("YR==");
        QTest::newRow("bits after two bytes") << QByteArray("YWJ=");
        QTest::newRow("high byte") << QByteArray("YW\xffj");
    }

    void base64url_rejects()
    {
        QFETCH(QByteArray, text);
        // As with decrypt, a refusal must also empty the output, even when the bad character comes
        // after groups that decoded well.
        QByteArray out("stale");
        QVERIFY(!kestrune::base64url_decode(text, out));
        QVERIFY(out.isEmpty());
    }
};

KESTRUNE_TEST_MAIN(TestFernet)
#include "test_fernet.moc"
