// Fernet token decoding under one fixed key (the published test key, so the
// seed tokens open). Each input is tried twice: as token text, and as the raw
// fields of a token whose HMAC the harness signs itself, so that the checks
// behind the HMAC (length, padding) are reached too. A differential check
// against a plain OpenSSL decryption catches any disagreement.
#include "services/fernet.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// base64url "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4="
const unsigned char KEY[32] = {
    0x73, 0x0f, 0xf4, 0xc7, 0xaf, 0x3d, 0x46, 0x92, 0x3e, 0x8e, 0xd4, 0x51, 0xee, 0x81, 0x3c, 0x87,
    0xf7, 0x90, 0xb0, 0xa2, 0x26, 0xbc, 0x96, 0xa9, 0x2d, 0xe4, 0x9b, 0x5e, 0x9c, 0x05, 0xe1, 0xee};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Independent opening of already-authenticated raw fields: nullopt-like false
// when Fernet must refuse them.
bool reference_open(const QByteArray &raw, QByteArray &plain)
{
    if (raw.size() < 1 + 8 + 16 + 32 || static_cast<unsigned char>(raw[0]) != 0x80)
        return false;
    const QByteArray iv = raw.mid(9, 16);
    const QByteArray ct = raw.mid(25, raw.size() - 25 - 32);
    if (ct.isEmpty() || ct.size() % 16 != 0)
        return false;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    plain.resize(ct.size() + 16);
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, KEY + 16,
                                 reinterpret_cast<const unsigned char *>(iv.constData())) == 1
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &n1,
                             reinterpret_cast<const unsigned char *>(ct.constData()), int(ct.size())) == 1
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    plain.resize(ok ? n1 + n2 : 0);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const kestrune::Fernet fernet(QByteArrayView(reinterpret_cast<const char *>(KEY), 32));
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));

    // 1. The input as token text.
    QByteArray plain;
    if (fernet.decrypt(input, plain) == kestrune::Fernet::Result::Ok) {
        // Whatever opened must survive a fresh round trip.
        QByteArray again;
        check(fernet.decrypt(fernet.encrypt(plain), again) == kestrune::Fernet::Result::Ok);
        check(again == plain);
    }

    // base64url: whatever decodes re-encodes to text that decodes the same.
    QByteArray decoded;
    if (kestrune::base64url_decode(input, decoded)) {
        QByteArray round;
        check(kestrune::base64url_decode(kestrune::base64url_encode(decoded), round));
        check(round == decoded);
    }

    // 2. The input as raw version..ciphertext, signed here.
    QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    unsigned char mac[32];
    unsigned int mac_len = 0;
    HMAC(EVP_sha256(), KEY, 16, data, size, mac, &mac_len);
    raw.append(reinterpret_cast<const char *>(mac), 32);
    const QByteArray token = kestrune::base64url_encode(raw);
    QByteArray got;
    const bool opened = fernet.decrypt(token, got) == kestrune::Fernet::Result::Ok;
    QByteArray want;
    const bool should_open = reference_open(raw, want);
    check(opened == should_open);
    if (opened)
        check(got == want);
    return 0;
}
