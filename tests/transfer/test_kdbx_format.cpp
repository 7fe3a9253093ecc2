// The KeePass format's units on their own: the variant dictionary and the
// outer header with every length checked, key files of each kind, the key
// derivations against libargon2 and their bounds, the block streams, gzip's
// size limit, and Salsa20 against its published vectors.
#include "support/test_env.h"
#include "transfer/kdbx/block_streams.h"
#include "transfer/kdbx/composite_key.h"
#include "transfer/kdbx/gzip_codec.h"
#include "transfer/kdbx/inner_stream.h"
#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/kdbx_kdf.h"
#include "transfer/kdbx/kdbx_xml.h"
#include "transfer/kdbx/outer_header.h"
#include "transfer/kdbx/salsa20.h"
#include "transfer/kdbx/variant_dictionary.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <argon2.h>
#include <openssl/evp.h>

#include <atomic>

using namespace kestrune;
using namespace kestrune::kdbx;

// Exercises the kdbx units directly, mostly by building small inputs in memory and checking either
// the decoded result or the kind of KdbxError thrown. Refusal tests share one path: a data slot
// lists damaged, oversized or unsupported inputs, the slot of the same name passes each to the
// parser through error_of, and the returned kind is compared. Positive tests run a writer and its
// reader back to back, or compare with an independent answer from libargon2, OpenSSL or stored
// vectors. The metatype declarations let Qt Test carry error kinds and KDF parameters as column
// values.
Q_DECLARE_METATYPE(KdbxError::Kind)
Q_DECLARE_METATYPE(KdfParameters)

namespace {

// The error a call throws, or none.
template <typename F> std::optional<KdbxError> error_of(F &&f)
{
    // Discards whatever the callable returns, so a nullopt means it finished without throwing.
    // Just KdbxError is caught: an exception of another type passes through and is not mistaken
    // for a refusal.
    try {
        f();
    } catch (const KdbxError &e) {
        return e;
    }
    return std::nullopt;
}

// The name is relative to the kdbx folder of the test data, so callers pass a bare file name.
QByteArray key_file(const QString &name) { return test::read_file(test::data_file(QStringLiteral("kdbx/") + name)); }

// Holds one entry for each value type set here, so the round trip and the prefix test pass through
// each of these encodings.
VariantDictionary sample_dictionary()
{
    VariantDictionary d;
    d.set(QStringLiteral("u32"), std::uint32_t{7});
    // Needs more than 32 bits, so a 64-bit value cut down to its low half would come back as 0.
    // The i64 entry does the same with a negative number.
    d.set(QStringLiteral("u64"), std::uint64_t{1} << 40);
    d.set(QStringLiteral("bool"), true);
    d.set(QStringLiteral("i32"), std::int32_t{-5});
    d.set(QStringLiteral("i64"), std::int64_t{-1} << 40);
    // Four characters but five bytes in UTF-8, so a length counted in characters would cut the
    // text short.
    d.set(QStringLiteral("text"), QStringLiteral("caf\u00e9"));
    // The explicit length is needed because the data begins with a zero byte: without it the
    // constructor would stop there and give an empty array.
    d.set(QStringLiteral("bytes"), QByteArray("\x00\x01\x02", 3));
    return d;
}

// A minimal KDBX 4 header with the given KDF parameters.
QByteArray header_with(const VariantDictionary &kdf)
{
    OuterHeader h;
    h.cipher = cipher_chacha20();
    h.gzip = true;
    // Filler letters differ between seed and IV, so mixing the two fields up would show. The sizes
    // matter: 32 bytes of seed, and the 12-byte nonce ChaCha20 takes.
    h.master_seed = QByteArray(32, 'm');
    h.encryption_iv = QByteArray(12, 'i');
    h.kdf_parameters = kdf;
    return serialize_outer_header(h);
}

// Memory is given in bytes, unlike libargon2, which counts KiB. The version stays at its default,
// and the salt is 32 bytes so that it passes the length check unless a test replaces it.
KdfParameters argon2(std::uint64_t passes, std::uint64_t memory, std::uint32_t lanes)
{
    KdfParameters p;
    p.kind = KdfParameters::Kind::Argon2id;
    p.seed = QByteArray(32, 's');
    p.rounds = passes;
    p.memory_bytes = memory;
    p.lanes = lanes;
    return p;
}

} // namespace

// Qt Test runs each private slot as a test and feeds a slot named x from x_data, once per row.
// Values must be streamed in the order of the addColumn calls, and QFETCH must use the column's
// exact name and type. A failed QVERIFY or QCOMPARE returns from the slot, so later lines may rely
// on the earlier checks.
class TestKdbxFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void variant_dictionary_round_trips()
    {
        const VariantDictionary d = sample_dictionary();
        const VariantDictionary back = VariantDictionary::parse(d.serialize());
        // Equal counts, together with finding each original name below, show that nothing was lost
        // and nothing added.
        QCOMPARE(back.items().size(), d.items().size());
        for (const auto &[name, value] : d.items()) {
            // Must come before the comparison, which dereferences the result of find.
            QVERIFY2(back.find(name), qPrintable(name));
            QVERIFY2(*back.find(name) == value, qPrintable(name));
        }
    }

    // Every prefix of a valid dictionary is refused as damaged, never read
    // past its end (the sanitizer build would report it).
    void variant_dictionary_checks_every_length()
    {
        const QByteArray bytes = sample_dictionary().serialize();
        // Stops one short of the full size, since the whole dictionary is valid. The longest
        // prefix lacks just the closing zero byte, so a dictionary without its end marker is
        // refused even when its entries are complete.
        for (qsizetype n = 0; n < bytes.size(); ++n) {
            const auto e = error_of([&] { VariantDictionary::parse(bytes.first(n)); });
            QVERIFY2(e && e->kind() == KdbxError::Kind::Damaged, qPrintable(QString::number(n)));
        }
    }

    void variant_dictionary_refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Numbers are little-endian, so 0002 reads as version 0x0200, major 2, while the other
        // rows use 0x0100. An entry is a type byte, name length, name, value length and value; a
        // type of 00 ends the list.
        QTest::newRow("unknown major version") << QByteArray::fromHex("000200");
        QTest::newRow("unknown type") << QByteArray::fromHex("0001" "33" "01000000" "61" "01000000" "00" "00");
        QTest::newRow("UInt32 of 3 bytes") << QByteArray::fromHex("0001" "04" "01000000" "61" "03000000" "000000" "00");
        QTest::newRow("negative name length") << QByteArray::fromHex("0001" "04" "ffffffff" "00");
        // The length reads as 0x7fffffff, the largest positive 32-bit value, with one byte left. A
        // check that adds it to the position in 32 bits would overflow, so it has to be compared
        // with what remains.
        QTest::newRow("value longer than the data") << QByteArray::fromHex("0001" "42" "01000000" "61" "ffffff7f" "00");
        QTest::newRow("name repeated") << QByteArray::fromHex("0001" "08" "01000000" "61" "01000000" "01"
                                                              "08" "01000000" "61" "01000000" "00" "00");
        QTest::newRow("bytes after the end") << QByteArray::fromHex("0001" "00" "ff");
    }

    void variant_dictionary_refusals()
    {
        QFETCH(QByteArray, bytes);
        const auto e = error_of([&] { VariantDictionary::parse(bytes); });
        QVERIFY(e);
        QCOMPARE(e->kind(), KdbxError::Kind::Damaged);
    }

    void outer_header_round_trips()
    {
        VariantDictionary kdf;
        // The UUID is enough here: the outer header parser takes the dictionary as it stands and
        // does not ask for a salt, passes or memory. Those are checked by kdf_from_dictionary.
        kdf.set(QStringLiteral("$UUID"), kdf_argon2id_uuid());
        const QByteArray bytes = header_with(kdf);
        const OuterHeader h = parse_outer_header(bytes);
        QCOMPARE(h.major, 4);
        QCOMPARE(h.cipher, cipher_chacha20());
        QVERIFY(h.gzip);
        QCOMPARE(h.master_seed, QByteArray(32, 'm'));
        QCOMPARE(h.encryption_iv, QByteArray(12, 'i'));
        // The parser keeps the header's exact bytes as well as the decoded fields, and raw must
        // match the input from the signature to the end.
        QCOMPARE(h.raw, bytes);
    }

    void outer_header_checks_every_length()
    {
        VariantDictionary kdf;
        kdf.set(QStringLiteral("$UUID"), kdf_argon2id_uuid());
        const QByteArray bytes = header_with(kdf);
        for (qsizetype n = 0; n < bytes.size(); ++n) {
            const auto e = error_of([&] { parse_outer_header(bytes.first(n)); });
            QVERIFY2(e, qPrintable(QString::number(n)));
            // The signature takes 8 bytes. A 7-byte prefix can't be recognised and is NotKdbx; at
            // 8 bytes the file is known to be KDBX but its version is missing, so it is Damaged
            // from there on.
            QCOMPARE(e->kind(), n < 8 ? KdbxError::Kind::NotKdbx : KdbxError::Kind::Damaged);
        }
    }

    void outer_header_refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<KdbxError::Kind>("kind");
        const QByteArray sig = QByteArray::fromHex("03d9a29a67fb4bb5");
        // The version is a little-endian 32-bit number with the major part in the upper half:
        // 00000400 is 0x00040000, major 4. In version 4 a field is an id byte, a 4-byte size and
        // the data.
        const QByteArray v4 = sig + QByteArray::fromHex("00000400");
        QTest::newRow("CSV") << QByteArray("title,username,password\n") << KdbxError::Kind::NotKdbx;
        QTest::newRow("version 5") << sig + QByteArray::fromHex("00000500") << KdbxError::Kind::Unsupported;
        // Differs from the accepted signature in one byte, 65 for 67. The expected kind is
        // NotKdbx, so the signature has to be judged before the version.
        QTest::newRow("KeePass 1 signature") << QByteArray::fromHex("03d9a29a65fb4bb500000300") << KdbxError::Kind::NotKdbx;
        QTest::newRow("field size past the end") << v4 + QByteArray::fromHex("02ffffff7f") << KdbxError::Kind::Damaged;
        // The end field itself is well formed, with size 4 and four bytes of data. What makes the
        // header damaged is that the required fields never came.
        QTest::newRow("end without fields") << v4 + QByteArray::fromHex("0004000000") + "\r\n\r\n" << KdbxError::Kind::Damaged;
        QTest::newRow("short master seed") << v4 + QByteArray::fromHex("040100000000") << KdbxError::Kind::Damaged;
        QTest::newRow("unknown field") << v4 + QByteArray::fromHex("630000000000") << KdbxError::Kind::Damaged;
        // The data stops right after this field, yet Unsupported is expected, not Damaged. The
        // value must therefore be judged as the field is read, before the missing end is noticed.
        QTest::newRow("compression 2") << v4 + QByteArray::fromHex("030400000002000000") << KdbxError::Kind::Unsupported;
        QTest::newRow("cipher twice") << v4 + QByteArray::fromHex("0210000000") + QByteArray(16, 'c')
                                             + QByteArray::fromHex("0210000000") + QByteArray(16, 'c')
                                      << KdbxError::Kind::Damaged;
    }

    void outer_header_refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(KdbxError::Kind, kind);
        const auto e = error_of([&] { parse_outer_header(bytes); });
        QVERIFY(e);
        QCOMPARE(e->kind(), kind);
    }

    void key_files_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("key");
        // The expected keys are runs of consecutive bytes, 1 to 32, 100 to 131 and 200 to 231.
        // They don't overlap, so a key taken from the wrong file or shifted by one byte can't
        // match.
        QByteArray first(32, Qt::Uninitialized);
        for (int i = 0; i < 32; ++i)
            first[i] = static_cast<char>(i + 1);
        QByteArray binary(32, Qt::Uninitialized);
        QByteArray hex(32, Qt::Uninitialized);
        for (int i = 0; i < 32; ++i) {
            binary[i] = static_cast<char>(100 + i);
            hex[i] = static_cast<char>(200 + i);
        }
        // Qt Test stores a bare string literal as a QString, which fits the file column. A
        // QByteArray column needs the type spelled out, as other data slots do.
        QTest::newRow("XML 1.0") << "key-xml1.keyx" << first;
        QTest::newRow("XML 2.0") << "key-xml2.keyx" << first;
        QTest::newRow("32 bytes") << "key-binary32.key" << binary;
        QTest::newRow("64 hex digits") << "key-hex64.key" << hex;
        // A file in none of the recognised forms is still a valid key file: its key is the SHA-256
        // of the whole contents.
        QTest::newRow("any other file") << "key-other.key"
                                        << QCryptographicHash::hash(key_file(QStringLiteral("key-other.key")),
                                                                    QCryptographicHash::Sha256);
    }

    void key_files()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, key);
        QCOMPARE(key_file_key(key_file(file)).bytes(), key);
    }

    void key_file_refusals_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QByteArray v2 = key_file(QStringLiteral("key-xml2.keyx"));
        QByteArray wrongHash = v2;
        // Adding 6, the length of Hash=", lands on the first digit of the hash. The file must
        // contain that attribute, because indexOf gives -1 otherwise and a different byte would be
        // changed.
        const qsizetype at = wrongHash.indexOf("Hash=\"") + 6;
        // Swaps in another valid hex digit, so the XML and the hex still parse and the mismatch is
        // what gets refused.
        wrongHash[at] = wrongHash[at] == 'A' ? 'B' : 'A';
        QTest::newRow("XML 2.0 hash does not match") << wrongHash;
        QTest::newRow("XML 1.0 key of 31 bytes")
            << ("<KeyFile><Meta><Version>1.00</Version></Meta><Key><Data>" + QByteArray(31, 'k').toBase64()
                + "</Data></Key></KeyFile>");
        QTest::newRow("unknown version") << QByteArray("<KeyFile><Meta><Version>3.0</Version></Meta></KeyFile>");
        QTest::newRow("DTD") << QByteArray("<!DOCTYPE KeyFile [<!ENTITY e \"x\">]><KeyFile><Meta><Version>&e;</Version></Meta></KeyFile>");
    }

    void key_file_refusals()
    {
        QFETCH(QByteArray, contents);
        const auto e = error_of([&] { key_file_key(contents); });
        QVERIFY(e);
        QCOMPARE(e->kind(), KdbxError::Kind::Damaged);
        // Damaged is also the kind for a broken database, so the message has to say that the key
        // file is at fault.
        QVERIFY(e->message().startsWith(QStringLiteral("The key file is damaged")));
    }

    void composite_key_parts()
    {
        const auto sha = [](QByteArrayView b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); };
        const QByteArray kf = key_file(QStringLiteral("key-binary32.key"));
        // The password's UTF-8 bytes are hashed once to make its part, and the joined parts are
        // hashed again, hence two SHA-256 calls even when the password is alone.
        QCOMPARE(composite_key(QStringLiteral("pässword"), {}).bytes(), sha(sha(QStringLiteral("pässword").toUtf8())));
        // A 32-byte key file is its own key, so it is hashed just once. With both parts the
        // password's hash comes first, 32 + 32 = 64 bytes into the outer SHA-256; the other order
        // would give a different key.
        QCOMPARE(composite_key({}, kf).bytes(), sha(kf));
        QCOMPARE(composite_key(QStringLiteral("pw"), kf).bytes(), sha(sha("pw") + kf));
        const auto e = error_of([] { composite_key({}, {}); });
        // With neither a password nor a key file there is nothing to derive from, and that is
        // reported as a wrong key rather than as damage.
        QVERIFY(e && e->kind() == KdbxError::Kind::WrongKey);
    }

    // Same bytes as libargon2 called directly; AES-KDF as its definition.
    void kdf_known_answers()
    {
        const QByteArray composite(32, 'c');
        // 1024 * 1024 bytes is the 1024 KiB passed to libargon2 below, so this also checks the
        // conversion of units. Two lanes make sure the lane count reaches the library.
        const KdfParameters a = argon2(2, 1024 * 1024, 2);
        QByteArray direct(32, '\0');
        QCOMPARE(argon2id_hash_raw(2, 1024, 2, composite.constData(), 32, a.seed.constData(), 32, direct.data(), 32),
                 ARGON2_OK);
        QCOMPARE(derive_transformed_key(composite, a).bytes(), direct);
        // Changes nothing but the variant, so a derivation that ignored kind would return the
        // Argon2id result and fail.
        KdfParameters d = a;
        d.kind = KdfParameters::Kind::Argon2d;
        QCOMPARE(argon2d_hash_raw(2, 1024, 2, composite.constData(), 32, a.seed.constData(), 32, direct.data(), 32),
                 ARGON2_OK);
        QCOMPARE(derive_transformed_key(composite, d).bytes(), direct);

        // AES-KDF: three rounds of AES-256-ECB by hand (OpenSSL one block at a time), then SHA-256.
        KdfParameters aes;
        aes.kind = KdfParameters::Kind::AesKdf;
        aes.seed = QByteArray(32, 'k');
        aes.rounds = 3;
        // Shares its bytes with composite until the non-const data() call below detaches it.
        // Composite therefore stays unchanged for the derivation that is compared at the end.
        QByteArray block = composite;
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char *>(aes.seed.constData()), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        for (int r = 0; r < 3; ++r) {
            // ECB has no chaining, so the two 16-byte halves are encrypted independently, in
            // place: 3 rounds over 2 halves make 6 calls. An update of exactly one block gives its
            // output at once, so no final call is needed.
            for (int half = 0; half < 2; ++half) {
                int n = 0;
                auto *p = reinterpret_cast<unsigned char *>(block.data()) + 16 * half;
                EVP_EncryptUpdate(ctx, p, &n, p, 16);
            }
        }
        EVP_CIPHER_CTX_free(ctx);
        QCOMPARE(derive_transformed_key(composite, aes).bytes(), QCryptographicHash::hash(block, QCryptographicHash::Sha256));
    }

    void kdf_bounds_data()
    {
        QTest::addColumn<KdfParameters>("params");
        QTest::addColumn<KdbxError::Kind>("kind");
        QTest::newRow("2 GiB of memory") << argon2(1, 2ull << 30, 1) << KdbxError::Kind::TooLarge;
        QTest::newRow("65 passes") << argon2(65, 1 << 20, 1) << KdbxError::Kind::TooLarge;
        // Pairs large memory with several passes, as the cost grows with their product: 1 GiB
        // filled four times is 4 GiB of work.
        QTest::newRow("1 GiB over 4 passes") << argon2(4, 1ull << 30, 1) << KdbxError::Kind::TooLarge;
        // The 64 MiB leaves about 1008 KiB for each of the 65 lanes, far above Argon2's minimum of
        // 8 KiB, so the lane count is what gets refused.
        QTest::newRow("65 lanes") << argon2(1, 64 << 20, 65) << KdbxError::Kind::TooLarge;
        // A zero is an impossible setting, not an expensive one, so it is Damaged where values
        // that are too high are TooLarge.
        QTest::newRow("no passes") << argon2(0, 1 << 20, 1) << KdbxError::Kind::Damaged;
        QTest::newRow("no lanes") << argon2(1, 1 << 20, 0) << KdbxError::Kind::Damaged;
        KdfParameters version = argon2(1, 1 << 20, 1);
        version.version = 0x11;
        QTest::newRow("Argon2 version 0x11") << version << KdbxError::Kind::Unsupported;
        KdfParameters shortSalt = argon2(1, 1 << 20, 1);
        // Argon2 requires a salt of at least 8 bytes.
        shortSalt.seed = QByteArray(4, 's');
        QTest::newRow("4-byte salt") << shortSalt << KdbxError::Kind::Damaged;
        KdfParameters aes;
        aes.kind = KdfParameters::Kind::AesKdf;
        aes.seed = QByteArray(32, 's');
        // One past the limit, so the row follows the constant if it changes and catches a
        // comparison that is off by one.
        aes.rounds = MAX_AES_KDF_ROUNDS + 1;
        QTest::newRow("AES rounds past the bound") << aes << KdbxError::Kind::TooLarge;
    }

    void kdf_bounds()
    {
        QFETCH(KdfParameters, params);
        QFETCH(KdbxError::Kind, kind);
        // The derivation checks its parameters itself, so values that never passed through a
        // header are bounded too.
        const auto e = error_of([&] { derive_transformed_key(QByteArray(32, 'c'), params); });
        QVERIFY(e);
        QCOMPARE(e->kind(), kind);
        // The same parameters in a file's header are refused as they are read.
        const auto fromHeader = error_of([&] { kdf_from_dictionary(kdf_to_dictionary(params)); });
        QVERIFY(fromHeader);
        QCOMPARE(fromHeader->kind(), kind);
    }

    void kdf_refuses_argon2_secret_key()
    {
        // Starts from one pass, 1 MiB and one lane, so the K entry added next is the reason for
        // the refusal. Ignoring it would derive a wrong key without saying why.
        VariantDictionary d = kdf_to_dictionary(argon2(1, 1 << 20, 1));
        d.set(QStringLiteral("K"), QByteArray(32, 'k'));
        const auto e = error_of([&] { kdf_from_dictionary(d); });
        QVERIFY(e && e->kind() == KdbxError::Kind::Unsupported);
    }

    void aes_kdf_reports_progress_and_cancels()
    {
        KdfParameters aes;
        aes.kind = KdfParameters::Kind::AesKdf;
        aes.seed = QByteArray(32, 's');
        aes.rounds = 1 << 20;
        QList<int> seen;
        std::atomic<bool> cancel{false};
        KdfMonitor monitor;
        // The monitor holds a pointer to the flag, so the flag has to outlive the derivation.
        monitor.cancel = &cancel;
        // Runs during the derivation and appends to a plain list without a lock, so it relies on
        // calls that don't overlap.
        monitor.progress = [&](int p) {
            seen << p;
            if (p >= 50)
                cancel = true;
        };
        const auto e = error_of([&] { derive_transformed_key(QByteArray(32, 'c'), aes, monitor); });
        QVERIFY(e);
        QCOMPARE(e->kind(), KdbxError::Kind::Cancelled);
        QVERIFY(!seen.isEmpty());
        // The flag is set at the first report of 50 or more. A few later reports are allowed, but
        // reaching 100 would mean the derivation finished despite the cancel.
        QVERIFY(seen.back() >= 50 && seen.back() < 100);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));

        seen.clear();
        // The monitor still points at this flag, so without the reset the second run would be
        // cancelled as well.
        cancel = false;
        monitor.progress = [&](int p) { seen << p; };
        derive_transformed_key(QByteArray(32, 'c'), aes, monitor);
        QCOMPARE(seen.back(), 100);
    }

    void hmac_blocks_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("blockSize");
        // With 16-byte blocks, 48 bytes fill three exactly and 50 leave a fourth of 2 bytes. The
        // empty row skips the loop that flips bytes but still runs the round trips and the key
        // checks.
        QTest::newRow("empty") << qsizetype(0) << qsizetype(16);
        QTest::newRow("one block") << qsizetype(10) << qsizetype(16);
        QTest::newRow("exact blocks") << qsizetype(48) << qsizetype(16);
        QTest::newRow("three and a bit") << qsizetype(50) << qsizetype(16);
    }

    void hmac_blocks()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, blockSize);
        QByteArray data(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 7);
        // The arguments are the master seed and the transformed key; the wrong key further down
        // changes just the second.
        const SecretBytes key = hmac_base_key(QByteArray(32, 'm'), QByteArray(32, 't'));
        const QByteArray blocks = write_hmac_blocks(data, key.bytes(), blockSize);
        QCOMPARE(read_hmac_blocks(blocks, key.bytes()), data);
        QCOMPARE(read_hashed_blocks(write_hashed_blocks(data, blockSize)), data);

        // A flipped byte in each block's data is reported with its number.
        const qsizetype stride = 36 + blockSize;
        for (qsizetype b = 0; b * blockSize < size; ++b) {
            QByteArray bad = blocks;
            // Data starts after a 32-byte HMAC and a 4-byte length, 36 bytes in. Blocks before the
            // last are full, so for b = 2 the position is 2 * 52 + 36 = 140, and this holds for a
            // short last block too.
            bad[b * stride + 36] = static_cast<char>(bad[b * stride + 36] ^ 1);
            const auto e = error_of([&] { read_hmac_blocks(bad, key.bytes()); });
            QVERIFY(e);
            QCOMPARE(e->message(), QStringLiteral("The file is damaged: block %1 failed its check").arg(b + 1));
            QByteArray badHashed = write_hashed_blocks(data, blockSize);
            // A hashed block has a 4-byte index, a 32-byte hash and a 4-byte length before its
            // data, so its header is 40 bytes: for b = 2 the position is 2 * 56 + 40 = 152.
            const qsizetype hashedAt = b * (40 + blockSize) + 40;
            badHashed[hashedAt] = static_cast<char>(badHashed[hashedAt] ^ 1);
            const auto e3 = error_of([&] { read_hashed_blocks(badHashed); });
            QVERIFY(e3);
            // Messages count blocks from 1, while b counts from 0.
            QCOMPARE(e3->message(), QStringLiteral("The file is damaged: block %1 failed its check").arg(b + 1));
        }
        // Cut anywhere, the stream is damaged, never read past its end.
        for (qsizetype n = 0; n < blocks.size(); ++n)
            QVERIFY(error_of([&] { read_hmac_blocks(blocks.first(n), key.bytes()); }));
        // Another key fails the first block.
        const SecretBytes other = hmac_base_key(QByteArray(32, 'm'), QByteArray(32, 'x'));
        // Answers with a bool instead of throwing. For the empty row the first block is the
        // closing one, which carries no data, so it needs a valid HMAC as well.
        QVERIFY(!first_hmac_block_verifies(blocks, other.bytes()));
        QVERIFY(first_hmac_block_verifies(blocks, key.bytes()));
    }

    void gzip_round_trip_and_limit()
    {
        const QByteArray text = QByteArray("<KeePassFile/>").repeated(1000);
        QCOMPARE(gunzip(gzip(text)), text);
        // A bomb: 600 MiB of zeros in well under a megabyte.
        const QByteArray bomb = gzip(QByteArray(600 * 1024 * 1024, '\0'), 9);
        // Deflate shrinks zeros by roughly a thousand to one, so the compressed size gives no
        // warning. The limit has to be applied to the output while it is being inflated.
        QVERIFY(bomb.size() < 1024 * 1024);
        const auto e = error_of([&] { gunzip(bomb); });
        QVERIFY(e);
        QCOMPARE(e->kind(), KdbxError::Kind::TooLarge);
        // Gzip ends with an 8-byte trailer, the checksum and the length. Cutting exactly that
        // leaves the compressed data whole, so output that can't be verified must still be
        // refused.
        const auto truncated = error_of([&] { gunzip(gzip(text).chopped(8)); });
        QVERIFY(truncated && truncated->kind() == KdbxError::Kind::Damaged);
        const auto garbage = error_of([&] { gunzip(QByteArray("not gzip at all")); });
        QVERIFY(garbage && garbage->kind() == KdbxError::Kind::Damaged);
    }

    void salsa20_published_vectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QJsonArray>("stream");
        const QJsonObject doc = QJsonDocument::fromJson(test::read_file(test::data_file(QStringLiteral("salsa20.json")))).object();
        for (const QJsonValue v : doc[QStringLiteral("vectors")].toArray()) {
            const QJsonObject o = v.toObject();
            QTest::newRow(qPrintable(o[QStringLiteral("name")].toString()))
                << QByteArray::fromHex(o[QStringLiteral("key")].toString().toLatin1())
                << QByteArray::fromHex(o[QStringLiteral("iv")].toString().toLatin1()) << o[QStringLiteral("stream")].toArray();
        }
    }

    void salsa20_published_vectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QJsonArray, stream);
        // Takes the final entry's offset plus its 64 bytes as the length to generate, so entries
        // have to be listed with the highest offset last.
        const int last = stream.last().toObject()[QStringLiteral("offset")].toInt() + 64;
        // In uneven pieces, as values come out of the XML.
        QByteArray zeros(last, '\0');
        // The constructor takes bare pointers without lengths, so the key and iv from the JSON
        // must be as long as the cipher reads. Applying it to zeros leaves the keystream itself in
        // the buffer.
        Salsa20 s(reinterpret_cast<const std::uint8_t *>(key.constData()), reinterpret_cast<const std::uint8_t *>(iv.constData()));
        // Pieces run 1, 14, 27, 40 and so on to 105, then 21, starting at 0, 1, 15, 42. The fourth
        // covers 42 to 82 and crosses the 64-byte block boundary, so leftover keystream must carry
        // over between calls; min trims the last piece.
        for (int pos = 0, piece = 1; pos < last; pos += piece, piece = piece % 97 + 13)
            s.apply(reinterpret_cast<std::uint8_t *>(zeros.data()) + pos, static_cast<std::size_t>(std::min(piece, last - pos)));
        for (const QJsonValue v : stream) {
            const QJsonObject o = v.toObject();
            QCOMPARE(zeros.mid(o[QStringLiteral("offset")].toInt(), 64).toHex().toUpper(), o[QStringLiteral("hex")].toString().toLatin1());
        }
    }

    void xml_reader_refusals_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("DTD with an entity")
            << QByteArray("<!DOCTYPE KeePassFile [<!ENTITY big \"x\">]><KeePassFile><Root><Group><Name>&big;</Name></Group></Root></KeePassFile>");
        QTest::newRow("undeclared entity") << QByteArray("<KeePassFile><Root><Group><Name>&big;</Name></Group></Root></KeePassFile>");
        QTest::newRow("no root group") << QByteArray("<KeePassFile><Meta/></KeePassFile>");
        QTest::newRow("unclosed") << QByteArray("<KeePassFile><Root><Group><Name>x</Name>");
        QTest::newRow("another document") << QByteArray("<html><body/></html>");
        // AAAA is valid base64 but decodes to 3 bytes where a UUID needs 16. In the next row the
        // same text is neither an ISO date nor an 8-byte time.
        QTest::newRow("UUID of 3 bytes") << QByteArray("<KeePassFile><Root><Group><UUID>AAAA</UUID></Group></Root></KeePassFile>");
        QTest::newRow("bad time") << QByteArray("<KeePassFile><Root><Group><Times><CreationTime>AAAA</CreationTime></Times></Group></Root></KeePassFile>");
        // The 300 groups are properly closed, so the XML is well formed and the depth alone is
        // refused.
        QTest::newRow("groups nested too deep") << QByteArray("<KeePassFile><Root>") + QByteArray("<Group>").repeated(300)
                                                       + QByteArray("</Group>").repeated(300) + "</Root></KeePassFile>";
    }

    void xml_reader_refusals()
    {
        QFETCH(QByteArray, xml);
        InnerStream stream(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), QByteArray(64, 'k'));
        const auto e = error_of([&] { read_kdbx_xml(xml, stream); });
        QVERIFY(e);
        QCOMPARE(e->kind(), KdbxError::Kind::Damaged);
    }

    // Values the peers' files did not carry: CRLF and non-ASCII notes, both
    // time forms, tags split either way, a protected value inside an
    // element the reader skips (the stream must stay in step).
    void xml_reader_details()
    {
        const QByteArray key(64, 'k');
        // Writer and reader each get their own stream from the same key, both starting at position
        // 0.
        InnerStream writerStream(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), key);
        // Each call moves the writer's stream forward by the value's UTF-8 length, so values have
        // to be protected in the order they appear in the document.
        const auto protect = [&](const QString &v) {
            QByteArray b = v.toUtf8();
            writerStream.apply(b);
            return b.toBase64();
        };
        const QByteArray skipped = protect(QStringLiteral("skipped"));
        // The skipped value uses keystream bytes 0 to 6 and this one the next 5, 7 to 11. A reader
        // that passed over the first without decrypting it would start the password at 0 and get
        // garbage.
        const QByteArray pw = protect(QStringLiteral("p\u00e4ss"));
        // The carriage return is written as &#13; because an XML parser turns a literal CRLF into
        // a plain newline. The time's bytes contain zeros, hence the explicit length of 8.
        const QByteArray xml = "<KeePassFile><Meta><RecycleBinEnabled>true</RecycleBinEnabled>"
                               "<RecycleBinUUID>BgYGBgYGBgYGBgYGBgYGBg==</RecycleBinUUID></Meta><Root><Group><Name>R</Name>"
                               "<Entry><Tags>a, b;Favorite</Tags><Times><CreationTime>2020-01-02T03:04:05Z</CreationTime>"
                               "<LastModificationTime>" + QByteArray("\x00\x60\x1a\x37\x0e\x00\x00\x00", 8).toBase64()
                               + "</LastModificationTime></Times>"
                               "<CustomData><Item><Key>x</Key><Value Protected=\"True\">" + skipped + "</Value></Item></CustomData>"
                               "<String><Key>Notes</Key><Value>one&#13;\ntwo \xc3\xa9</Value></String>"
                               "<String><Key>Password</Key><Value Protected=\"True\">" + pw + "</Value></String>"
                               "<String><Key>TOTP Seed</Key><Value>gezd gnbv</Value></String>"
                               "<String><Key>TOTP Settings</Key><Value>60;S</Value></String>"
                               "</Entry></Group></Root></KeePassFile>";
        InnerStream stream(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), key);
        const KdbxDatabase db = read_kdbx_xml(xml, stream);
        QVERIFY(db.recycle_bin_enabled);
        QCOMPARE(db.recycle_bin, QUuid::fromRfc4122(QByteArray(16, '\x06')));
        QCOMPARE(db.root.entries.size(), 1);
        const KdbxEntry &e = db.root.entries[0];
        // Both separators occur in one string, and the space after the comma is trimmed.
        QCOMPARE(e.tags, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Favorite")}));
        QCOMPARE(e.created, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // The binary form counts seconds from year 1, and 62135596800 of them precede 1970. The
        // value here is 61054017536, so the Unix time is -1081579264, a date before 1970 that must
        // stay negative.
        QCOMPARE(e.modified.toSecsSinceEpoch() + 62135596800LL, qint64(0x0e371a6000));
        QCOMPARE(e.value(NOTES), QStringLiteral("one\r\ntwo \u00e9"));
        QCOMPARE(e.value(PASSWORD), QStringLiteral("p\u00e4ss"));
        QVERIFY(e.find(PASSWORD)->protect);
        // The seed loses its space and becomes upper case, 60 becomes the period, and S selects
        // the Steam form with 5 digits.
        QCOMPARE(e.otp, QStringLiteral("otpauth://totp/KeePass?secret=GEZDGNBV&period=60&digits=5&encoder=steam"));
        // Once merged into otp, the two source strings must be gone, or the same secret would be
        // kept twice.
        QVERIFY(!e.find(u"TOTP Seed") && !e.find(u"TOTP Settings"));
    }
};

// Q_OBJECT is used in a .cpp file here, so the generated .moc has to be included below, after the
// class it refers to.
KESTRUNE_TEST_MAIN(TestKdbxFormat)
#include "test_kdbx_format.moc"
