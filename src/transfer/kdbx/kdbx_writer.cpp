/*
 * Turns a database into KDBX 4 bytes in two stages. write_kdbx draws a random inner stream key,
 * stores it in the inner header and appends XML whose protected values that stream has masked;
 * write_kdbx_payload then compresses, encrypts and authenticates the result. The header is
 * serialized before the payload is encrypted, and the same bytes are later written, hashed and put
 * through the HMAC. The seeds and IV in it must be the ones the key derivation and cipher use, or
 * the file cannot be opened again.
 */
#include "transfer/kdbx/kdbx_writer.h"

#include "services/password_hasher.h"
#include "services/secure_random.h"
#include "transfer/kdbx/block_streams.h"
#include "transfer/kdbx/composite_key.h"
#include "transfer/kdbx/gzip_codec.h"
#include "transfer/kdbx/inner_header.h"
#include "transfer/kdbx/inner_stream.h"
#include "transfer/kdbx/kdbx_xml.h"
#include "transfer/kdbx/outer_header.h"
#include "transfer/kdbx/payload_cipher.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

namespace kestrune::kdbx {

KdfParameters KdbxWriteOptions::default_export_kdf()
{
    KdfParameters p;
    p.kind = KdfParameters::Kind::Argon2id;
    p.rounds = 3;
    p.memory_bytes = 64ull * 1024 * 1024;
    p.lanes = 2;
    p.version = 0x13;
    return p;
}

std::uint64_t calibrate_argon2_passes(int target_ms, std::uint64_t memory_bytes, std::uint32_t lanes)
{
    KdfParameters p;
    p.kind = KdfParameters::Kind::Argon2id;
    p.rounds = 1;
    p.memory_bytes = memory_bytes;
    p.lanes = lanes;
    p.seed = secure_random_bytes(32);
    QElapsedTimer timer;
    timer.start();
    derive_transformed_key(QByteArray(32, '\0'), p);
    // The timer counts whole milliseconds, so a pass shorter than that counts as 1 and the
    // division below never meets zero. With a target of 1000 and a pass of 80 ms the result is 12;
    // with a pass of 400 ms it is 2, which the clamp raises to 3.
    const qint64 onePass = std::max<qint64>(1, timer.elapsed());
    const std::uint64_t passes = static_cast<std::uint64_t>(target_ms / onePass);
    return std::clamp<std::uint64_t>(passes, 3, password_hasher::MAX_VERIFY_T_COST);
}

QByteArray write_kdbx_payload(QByteArray payload, const QString &password, const QByteArray &key_file,
                              const KdbxWriteOptions &options)
{
    OuterHeader h;
    h.major = 4;
    h.minor = 0;
    h.cipher = options.cipher.isEmpty() ? cipher_chacha20() : options.cipher;
    h.gzip = true;
    h.master_seed = secure_random_bytes(32);
    h.encryption_iv = secure_random_bytes(static_cast<int>(payload_iv_size(h.cipher)));
    KdfParameters kdf = options.kdf;
    // The seed has to be filled in before kdf_to_dictionary stores it, since the derivation below
    // runs on this same copy.
    if (kdf.seed.isEmpty())
        kdf.seed = secure_random_bytes(32);
    h.kdf_parameters = kdf_to_dictionary(kdf);
    check_payload_cipher(h.cipher, h.encryption_iv);
    const QByteArray header = serialize_outer_header(h);

    const SecretBytes composite = composite_key(password, key_file);
    const SecretBytes transformed = derive_transformed_key(composite.bytes(), kdf, options.monitor);
    const SecretBytes base = hmac_base_key(h.master_seed, transformed.bytes());
    QCryptographicHash keyHash(QCryptographicHash::Sha256);
    keyHash.addData(h.master_seed);
    keyHash.addData(transformed.bytes());
    const SecretBytes key(keyHash.result());

    QByteArray packed = gzip(payload);
    wipe_bytes(payload);
    const QByteArray encrypted = encrypt_payload(h.cipher, key.bytes(), h.encryption_iv, packed);
    wipe_bytes(packed);

    QByteArray out = header;
    // The hash can be checked without any key; the HMAC depends on the transformed key, so a wrong
    // password shows up there.
    out.append(QCryptographicHash::hash(header, QCryptographicHash::Sha256));
    out.append(header_hmac(base.bytes(), header));
    out.append(write_hmac_blocks(encrypted, base.bytes()));
    return out;
}

QByteArray write_kdbx(const KdbxDatabase &db, const QString &password, const QByteArray &key_file,
                      const KdbxWriteOptions &options)
{
    const SecretBytes streamKey(secure_random_bytes(64));
    InnerStream stream(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), streamKey.bytes());
    QByteArray payload = serialize_inner_header(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), streamKey.bytes());
    // The stream must be untouched up to here: a reader starts it from the stored key at position
    // zero with the first protected value.
    QByteArray xml = write_kdbx_xml(db, stream);
    payload.append(xml);
    wipe_bytes(xml);
    return write_kdbx_payload(std::move(payload), password, key_file, options);
}

} // namespace kestrune::kdbx
