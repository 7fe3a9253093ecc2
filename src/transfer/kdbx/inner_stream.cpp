/*
 * Turns the inner stream key into a keyed cipher, Salsa20 or OpenSSL's ChaCha20, and XORs its
 * output into values in place. The constructor sets exactly one of the two cipher members or
 * throws, and apply goes by which one is set. The key stream moves on with each value, so one
 * object serves one pass over a document, in document order.
 */
#include "transfer/kdbx/inner_stream.h"

#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/salsa20.h"
#include "transfer/kdbx/secret_bytes.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

namespace kestrune::kdbx {

// Owns the OpenSSL context. A failed allocation leaves ctx null, which the constructor checks and
// EVP_CIPHER_CTX_free accepts.
struct InnerStream::EvpState {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~EvpState() { EVP_CIPHER_CTX_free(ctx); }
};

namespace {

// The fixed nonce of the KDBX 3.1 Salsa20 inner stream.
constexpr std::uint8_t SALSA20_NONCE[8] = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};

} // namespace

InnerStream::InnerStream(std::uint32_t id, const QByteArray &key)
{
    if (id == static_cast<std::uint32_t>(InnerStreamId::Salsa20)) {
        QByteArray k = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
        salsa_ = std::make_unique<Salsa20>(reinterpret_cast<const std::uint8_t *>(k.constData()), SALSA20_NONCE);
        wipe_bytes(k);
    } else if (id == static_cast<std::uint32_t>(InnerStreamId::ChaCha20)) {
        // Of the 64 hash bytes, 0 to 31 are the cipher key and 32 to 43 the nonce.
        QByteArray h = QCryptographicHash::hash(key, QCryptographicHash::Sha512);
        // OpenSSL's 16-byte IV: a 32-bit counter (0), then the 96-bit nonce.
        QByteArray iv = QByteArray(4, '\0') + h.mid(32, 12);
        chacha_ = std::make_unique<EvpState>();
        if (!chacha_->ctx
            || EVP_EncryptInit_ex(chacha_->ctx, EVP_chacha20(), nullptr,
                                  reinterpret_cast<const unsigned char *>(h.constData()),
                                  reinterpret_cast<const unsigned char *>(iv.constData())) != 1)
            throw std::runtime_error("ChaCha20 is unavailable");
        wipe_bytes(h);
    } else {
        throw KdbxError(KdbxError::Kind::Unsupported, QStringLiteral("The file's inner stream cipher is not supported"));
    }
}

// Defined here because unique_ptr needs the complete Salsa20 and EvpState types to delete them.
InnerStream::~InnerStream() = default;

void InnerStream::apply(QByteArray &data)
{
    // An empty value uses no key stream, so the position stays where it is for the next one.
    if (data.isEmpty())
        return;
    auto *p = reinterpret_cast<unsigned char *>(data.data());
    if (salsa_) {
        salsa_->apply(p, static_cast<std::size_t>(data.size()));
        return;
    }
    int out = 0;
    // XOR undoes itself, so the encrypt call serves for both directions.
    EVP_EncryptUpdate(chacha_->ctx, p, &out, p, static_cast<int>(data.size()));
}

} // namespace kestrune::kdbx
