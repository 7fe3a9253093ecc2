/*
 * Opens a KeePass file by parsing its outer header and handing it to the reader for its major
 * version. Both readers check the cipher and the derivation's cost first, derive the key, decrypt,
 * strip padding, unpack if the header says so, and pass the XML to the parser with an inner stream
 * for the protected values. They differ in how a wrong key is told from damage: version 4 compares
 * the header's HMAC before decrypting, version 3 compares known bytes afterwards. Decrypted
 * buffers are wiped once the next stage has its own copy or the parser is done.
 */
#include "transfer/kdbx/kdbx_reader.h"

#include "transfer/kdbx/block_streams.h"
#include "transfer/kdbx/composite_key.h"
#include "transfer/kdbx/inner_header.h"
#include "transfer/kdbx/inner_stream.h"
#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/kdbx_xml.h"
#include "transfer/kdbx/outer_header.h"
#include "transfer/kdbx/payload_cipher.h"

#include <QCryptographicHash>

#include <QtEndian>

#include <openssl/crypto.h>

namespace kestrune::kdbx {

namespace {

// The order matters: the seed is hashed first and the transformed key after it, and swapping them
// would give another key.
SecretBytes payload_key(const QByteArray &master_seed, const QByteArray &transformed)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(master_seed);
    hash.addData(transformed);
    return SecretBytes(hash.result());
}

// Removes PKCS#7 padding from AES-CBC plaintext; a bad pad is damage (the
// key was checked before).
void strip_padding(QByteArray &plain, const QByteArray &cipher)
{
    if (cipher != cipher_aes256())
        return;
    if (plain.isEmpty())
        throw KdbxError::damaged(QStringLiteral("its encrypted data is empty"));
    // The last byte states the pad length, and every pad byte must repeat it: plaintext ending in
    // 04 04 04 04 loses four bytes. A pad of 16 is a whole block, added when the data already
    // filled its last one.
    const int pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > 16 || pad > plain.size())
        throw KdbxError::damaged(QStringLiteral("its encrypted data ends wrongly"));
    for (qsizetype i = plain.size() - pad; i < plain.size(); ++i) {
        if (static_cast<unsigned char>(plain[i]) != pad)
            throw KdbxError::damaged(QStringLiteral("its encrypted data ends wrongly"));
    }
    plain.truncate(plain.size() - pad);
}

// AES-CBC works on 16-byte blocks and its padding adds at least one byte, so the ciphertext is a
// non-empty multiple of 16. A size of 40 leaves 8 bytes over and is refused.
void check_cipher_length(const QByteArray &cipher, qsizetype size)
{
    if (cipher == cipher_aes256() && (size == 0 || size % 16 != 0))
        throw KdbxError::damaged(QStringLiteral("its encrypted data ends too early"));
}

KdbxFile read_v4(QByteArrayView file, const OuterHeader &h, const QString &password, const QByteArray &key_file,
                 const KdbxReadOptions &options)
{
    check_payload_cipher(h.cipher, h.encryption_iv);
    const KdfParameters kdf = kdf_from_dictionary(h.kdf_parameters);
    const qsizetype start = h.raw.size();
    // Three parts follow the raw header: its SHA-256 in 32 bytes, its HMAC in 32 bytes, then the
    // data blocks.
    if (file.size() < start + 64)
        throw KdbxError::damaged(QStringLiteral("it ends too early"));
    const QByteArrayView storedHash = file.sliced(start, 32);
    const QByteArrayView storedHmac = file.sliced(start + 32, 32);
    const QByteArrayView blocks = file.sliced(start + 64);
    // The plain hash needs no key, so an altered header is reported before the user waits for the
    // derivation.
    if (QCryptographicHash::hash(h.raw, QCryptographicHash::Sha256) != storedHash)
        throw KdbxError::damaged(QStringLiteral("its header failed its check"));

    const SecretBytes composite = composite_key(password, key_file);
    const SecretBytes transformed = derive_transformed_key(composite.bytes(), kdf, options.monitor);
    const SecretBytes base = hmac_base_key(h.master_seed, transformed.bytes());
    const QByteArray hmac = header_hmac(base.bytes(), h.raw);
    // The HMAC depends on the password and key file, so a mismatch normally means a wrong key.
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(hmac.constData(), storedHmac.data(), 32) != 0) {
        // The key opens the first block: only the header's HMAC is damaged.
        if (first_hmac_block_verifies(blocks, base.bytes()))
            throw KdbxError::damaged(QStringLiteral("its header failed its check"));
        throw KdbxError::wrongKey();
    }
    const QByteArray encrypted = read_hmac_blocks(blocks, base.bytes());
    check_cipher_length(h.cipher, encrypted.size());
    const SecretBytes key = payload_key(h.master_seed, transformed.bytes());
    QByteArray plain = decrypt_payload(h.cipher, key.bytes(), h.encryption_iv, encrypted);
    strip_padding(plain, h.cipher);
    // The inner header lies inside the compressed data, so unpacking must come before it is
    // parsed.
    if (h.gzip) {
        QByteArray inflated = gunzip(plain, options.max_inflated);
        wipe_bytes(plain);
        plain = std::move(inflated);
    }
    const InnerHeader inner = parse_inner_header(plain);
    InnerStream stream(inner.stream_id, inner.stream_key);
    KdbxFile result;
    result.major = h.major;
    result.minor = h.minor;
    result.binaries = inner.binaries;
    // plain holds the whole decrypted document, so it is wiped when the parser throws as well as
    // on success.
    try {
        result.database = read_kdbx_xml(QByteArrayView(plain).sliced(inner.xml_offset), stream);
    } catch (...) {
        wipe_bytes(plain);
        throw;
    }
    wipe_bytes(plain);
    return result;
}

// Version 3 has no derivation dictionary and no inner header: the AES-KDF seed and rounds, and the
// inner stream's id and key, all come from the outer header.
KdbxFile read_v3(QByteArrayView file, const OuterHeader &h, const QString &password, const QByteArray &key_file,
                 const KdbxReadOptions &options)
{
    check_payload_cipher(h.cipher, h.encryption_iv);
    KdfParameters kdf;
    kdf.kind = KdfParameters::Kind::AesKdf;
    kdf.seed = h.transform_seed;
    kdf.rounds = h.transform_rounds;
    check_kdf_bounds(kdf);
    const QByteArrayView encrypted = file.sliced(h.raw.size());
    check_cipher_length(h.cipher, encrypted.size());

    const SecretBytes composite = composite_key(password, key_file);
    const SecretBytes transformed = derive_transformed_key(composite.bytes(), kdf, options.monitor);
    const SecretBytes key = payload_key(h.master_seed, transformed.bytes());
    QByteArray plain = decrypt_payload(h.cipher, key.bytes(), h.encryption_iv, encrypted);
    // The stream start bytes tell a wrong key before anything else is read.
    if (plain.size() < 32 || CRYPTO_memcmp(plain.constData(), h.stream_start_bytes.constData(), 32) != 0) {
        wipe_bytes(plain);
        throw KdbxError::wrongKey();
    }
    // Done after the start bytes have matched: a wrong key gives random plaintext, whose bad
    // padding would otherwise be reported as damage.
    strip_padding(plain, h.cipher);
    // The 32 start bytes are skipped. The blocks wrap the compressed data, so they are joined and
    // checked before gunzip sees it.
    QByteArray payload = read_hashed_blocks(QByteArrayView(plain).sliced(32));
    wipe_bytes(plain);
    if (h.gzip) {
        QByteArray inflated = gunzip(payload, options.max_inflated);
        wipe_bytes(payload);
        payload = std::move(inflated);
    }
    InnerStream stream(h.inner_stream_id, h.protected_stream_key);
    KdbxFile result;
    result.major = h.major;
    result.minor = h.minor;
    try {
        result.database = read_kdbx_xml(payload, stream);
    } catch (...) {
        wipe_bytes(payload);
        throw;
    }
    wipe_bytes(payload);
    return result;
}

} // namespace

// Needs only the first 12 bytes of a file and no key. The major version is the little-endian
// number at offset 10, so bytes 04 00 there give "kdbx4"; a short head or another version gives an
// empty string.
QString kdbx_format(QByteArrayView head)
{
    if (!has_kdbx_signature(head) || head.size() < 12)
        return {};
    const auto major = qFromLittleEndian<std::uint16_t>(head.data() + 10);
    if (major == 3)
        return QStringLiteral("kdbx3");
    if (major == 4)
        return QStringLiteral("kdbx4");
    return {};
}

KdbxFile read_kdbx(QByteArrayView file, const QString &password, const QByteArray &key_file,
                   const KdbxReadOptions &options)
{
    const OuterHeader header = parse_outer_header(file);
    if (header.major == 4)
        return read_v4(file, header, password, key_file, options);
    // Any major version other than 4 that the header parser lets through is read as version 3.
    return read_v3(file, header, password, key_file, options);
}

} // namespace kestrune::kdbx
