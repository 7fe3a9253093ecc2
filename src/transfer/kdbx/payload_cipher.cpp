/*
 * Encrypts or decrypts a whole payload held in memory, through OpenSSL's EVP interface. Both
 * directions go through run, which has check_payload_cipher vet the cipher and IV and then sets up
 * a fresh context, so no cipher state carries over between calls. A refused cipher or IV is thrown
 * as KdbxError, while a wrong key length or a failed set-up is a standard exception.
 */
#include "transfer/kdbx/payload_cipher.h"

#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/outer_header.h"

#include <openssl/evp.h>

#include <memory>

namespace kestrune::kdbx {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray run(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv, QByteArrayView data,
               bool encrypt)
{
    check_payload_cipher(cipher, iv);
    // Both ciphers take 256-bit keys. OpenSSL gets only a pointer, so a shorter key would be read
    // past its end.
    if (key.size() != 32)
        throw std::logic_error("payload key must be 32 bytes");
    const bool aes = cipher == cipher_aes256();
    // OpenSSL's ChaCha20 takes a 16-byte IV: the 32-bit block counter (0)
    // then the 96-bit nonce.
    const QByteArray fullIv = aes ? iv : QByteArray(4, '\0') + iv;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(fullIv.constData());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), aes ? EVP_aes_256_cbc() : EVP_chacha20(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        throw std::runtime_error("the payload cipher is unavailable");
    // Without padding, the final step fails unless AES data is whole blocks: 40 bytes leave 8
    // over. Encryption keeps the default padding, so 32 bytes become 48.
    if (!encrypt)
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);  // the reader checks the padding itself
    // CBC output can exceed the input by up to one 16-byte block, so 32 spare bytes are enough.
    // The unwritten tail is cut off below.
    QByteArray out(data.size() + 32, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int last = 0;
    // EVP lengths are ints: feed large payloads in pieces.
    qsizetype pos = 0;
    constexpr qsizetype PIECE = 1 << 30;
    while (pos < data.size()) {
        const int n = static_cast<int>(std::min(PIECE, data.size() - pos));
        int piece = 0;
        if (EVP_CipherUpdate(ctx.get(), o + written, &piece,
                             reinterpret_cast<const unsigned char *>(data.data() + pos), n) != 1)
            throw std::runtime_error("the payload cipher failed");
        written += piece;
        pos += n;
    }
    // ChaCha20 is a stream cipher and has nothing left to flush here.
    if (EVP_CipherFinal_ex(ctx.get(), o + written, &last) != 1)
        throw KdbxError::damaged(QStringLiteral("its encrypted data ends too early"));
    out.truncate(written + last);
    return out;
}

} // namespace

// Whatever is not ChaCha20 gets 16, so the result means something only for a cipher that
// check_payload_cipher accepts.
qsizetype payload_iv_size(const QByteArray &cipher) { return cipher == cipher_chacha20() ? 12 : 16; }

void check_payload_cipher(const QByteArray &cipher, const QByteArray &iv)
{
    if (cipher == cipher_twofish())
        throw KdbxError(KdbxError::Kind::Unsupported,
                        QStringLiteral("This KeePass file is encrypted with Twofish, which Kestrune cannot open. "
                                       "Change its cipher to AES-256 or ChaCha20 in KeePass first"));
    if (cipher != cipher_aes256() && cipher != cipher_chacha20())
        throw KdbxError(KdbxError::Kind::Unsupported, QStringLiteral("The file's cipher is unknown"));
    if (iv.size() != payload_iv_size(cipher))
        throw KdbxError::damaged(QStringLiteral("its encryption IV has the wrong size"));
}

QByteArray decrypt_payload(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv, QByteArrayView data)
{
    return run(cipher, key, iv, data, false);
}

QByteArray encrypt_payload(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv, QByteArrayView data)
{
    return run(cipher, key, iv, data, true);
}

} // namespace kestrune::kdbx
