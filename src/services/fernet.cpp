/*
 * Turns plaintext into signed, encrypted, base64url token text and opens such text again. On the
 * way out, encrypt supplies the clock and a random IV, and encrypt_at assembles, signs and encodes
 * the token inside one array. On the way back, decrypt_into decodes into the caller's buffer,
 * checks the signature, and decrypts there; decrypt wraps it for a QByteArray. Both directions
 * reuse the OpenSSL contexts keyed in the constructor, so even the const methods change shared
 * state. A malformed or altered token is an ordinary negative result, whereas an OpenSSL failure
 * throws through fail.
 */
#include "services/fernet.h"
#include "core/secure_wipe.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace kestrune {

namespace {

// These deleters let unique_ptr free the OpenSSL objects on each exit, including an exception
// halfway through the constructor.
struct CipherDeleter { void operator()(EVP_CIPHER *p) const { EVP_CIPHER_free(p); } };
struct CipherCtxDeleter { void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); } };
struct MacDeleter { void operator()(EVP_MAC *p) const { EVP_MAC_free(p); } };
struct MacCtxDeleter { void operator()(EVP_MAC_CTX *p) const { EVP_MAC_CTX_free(p); } };

// A character's position is its sextet value: 'A' is 0, 'a' is 26, '0' is 52, '-' is 62 and '_' is
// 63. kDecodeTable is built from this order, so encoder and decoder cannot drift apart.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Sextet value of each byte, or -1 for anything outside the URL-safe alphabet
// ('=' included: padding is handled separately, only at the very end).
constexpr std::array<signed char, 256> kDecodeTable = [] {
    std::array<signed char, 256> t{};
    // Start with every byte refused. Since -1 has all bits set, OR-ing several look-ups gives a
    // negative number as soon as one of them is -1, which decode_into uses to test a group at
    // once.
    for (auto &v : t)
        v = -1;
    // The bound is 64, not the array size, which would also enter the terminating NUL as a valid
    // character.
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return t;
}();

// Rounds up to whole groups of three bytes: 1 byte needs 4 characters, 73 bytes need 4 * 25 = 100.
qsizetype encoded_length(qsizetype n) { return 4 * ((n + 2) / 3); }

// Writes the padded encoding of in[0..n) to out. Groups are read before they
// are written, so `in` may lie inside `out` as long as it starts at least
// ceil(n/3) bytes after out (the encoder in encrypt_at relies on this).
void encode_into(const unsigned char *in, qsizetype n, char *out)
{
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        // All three bytes are in v before the first write, which is what makes the overlapping use
        // possible.
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        out[0] = kAlphabet[(v >> 18) & 63];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = kAlphabet[v & 63];
        out += 4;
    }
    // One leftover byte becomes two characters and "==", two become three characters and "="; the
    // unused low bits are zero, as decode_into demands.
    const qsizetype rest = n - i;
    if (rest == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        out[0] = kAlphabet[(v >> 18) & 63];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
    } else if (rest == 2) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        out[0] = kAlphabet[(v >> 18) & 63];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = '=';
    }
}

// Decoded length of padded base64 text, or -1 when the length or the padding
// shape is wrong (only the strict checks that need no table look-up).
qsizetype decoded_length(const char *text, qsizetype len)
{
    if (len % 4 != 0)
        return -1;
    if (len == 0)
        return 0;
    // len is at least 4 here, so looking two characters back stays inside the text. For 100
    // characters ending in "==" the result is 75 - 2 = 73.
    int pad = 0;
    if (text[len - 1] == '=')
        pad = text[len - 2] == '=' ? 2 : 1;
    return len / 4 * 3 - pad;
}

// Decodes text (whose length decoded_length accepted) into out. Rejects every
// character outside the alphabet, '=' anywhere but the end, and non-zero
// unused bits before the padding, so each byte string has one text form.
bool decode_into(const char *text, qsizetype len, unsigned char *out)
{
    // Without this return, full would be -4 and g would point before the text.
    if (len == 0)
        return true;
    const qsizetype full = len - 4; // the last group may carry padding
    for (qsizetype i = 0; i < full; i += 4) {
        const int a = kDecodeTable[static_cast<unsigned char>(text[i])];
        const int b = kDecodeTable[static_cast<unsigned char>(text[i + 1])];
        const int c = kDecodeTable[static_cast<unsigned char>(text[i + 2])];
        const int d = kDecodeTable[static_cast<unsigned char>(text[i + 3])];
        if ((a | b | c | d) < 0)
            return false;
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
        out += 3;
    }
    const char *g = text + full;
    const int a = kDecodeTable[static_cast<unsigned char>(g[0])];
    const int b = kDecodeTable[static_cast<unsigned char>(g[1])];
    if ((a | b) < 0)
        return false;
    if (g[2] == '=') {
        // Two characters carry 12 bits for one byte, so the low four bits of b must be zero.
        // "QQ==" (16, 16) gives 0x41, while "QR==" (16, 17) would give the same byte and is
        // refused.
        if (g[3] != '=' || (b & 0x0f) != 0)
            return false;
        out[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
        return true;
    }
    const int c = kDecodeTable[static_cast<unsigned char>(g[2])];
    if (c < 0)
        return false;
    if (g[3] == '=') {
        // Three characters carry 18 bits for two bytes, leaving two spare: "QUI=" decodes to "AB",
        // and "QUJ=" is refused because its last value, 9, has a spare bit set.
        if ((c & 0x03) != 0)
            return false;
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6);
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        return true;
    }
    const int d = kDecodeTable[static_cast<unsigned char>(g[3])];
    if (d < 0)
        return false;
    const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
    return true;
}

[[noreturn]] void fail(const char *what)
{
    // OpenSSL queues errors per thread; emptying the queue keeps this failure from being read as
    // the result of a later, unrelated call.
    ERR_clear_error();
    throw std::runtime_error(what);
}

} // namespace

// Keyed once at construction; each call only sets the IV (cipher) or rewinds
// to the keyed state (HMAC), so no key schedule or fetch happens per token.
struct Fernet::Contexts {
    // Encryption and decryption have separate contexts because a cipher context is set up for one
    // direction, and switching would mean keying it again.
    std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> enc;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> dec;
    std::unique_ptr<EVP_MAC, MacDeleter> mac;
    std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> hmac;

    // HMAC-SHA256 under the signing key of data[0..len) into out[0..32).
    void sign(const unsigned char *data, size_t len, unsigned char *out) const
    {
        size_t out_len = 0;
        // A null key and no parameters restart the MAC under the key and digest set in the
        // constructor.
        if (EVP_MAC_init(hmac.get(), nullptr, 0, nullptr) != 1
            || EVP_MAC_update(hmac.get(), data, len) != 1
            || EVP_MAC_final(hmac.get(), out, &out_len, HMAC_LEN) != 1 || out_len != HMAC_LEN)
            fail("HMAC-SHA256 failed");
    }
};

// Copies the key, then fetches and keys everything in a local Contexts. ctx_ is set at the very
// end, so a constructed object has fully keyed contexts.
Fernet::Fernet(QByteArrayView key)
{
    if (key.size() != static_cast<qsizetype>(sizeof key_))
        throw std::invalid_argument("Fernet key must be 32 bytes");
    std::memcpy(key_, key.data(), sizeof key_);

    auto c = std::make_unique<Contexts>();
    c->cipher.reset(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    c->enc.reset(EVP_CIPHER_CTX_new());
    c->dec.reset(EVP_CIPHER_CTX_new());
    c->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!c->cipher || !c->enc || !c->dec || !c->mac) {
        // The destructor does not run for an object whose constructor throws, so the key copy has
        // to be wiped here.
        OPENSSL_cleanse(key_, sizeof key_);
        fail("OpenSSL cannot provide AES-128-CBC or HMAC");
    }
    c->hmac.reset(EVP_MAC_CTX_new(c->mac.get()));
    // A writable array, because the OSSL_PARAM constructor takes a non-const char pointer; the
    // length 0 passed with it means the string is measured up to its NUL.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // The second half of the key goes to the cipher and the first half to the MAC. No IV is given
    // yet, since each token brings its own.
    if (!c->hmac
        || EVP_EncryptInit_ex2(c->enc.get(), c->cipher.get(), key_ + 16, nullptr, nullptr) != 1
        || EVP_DecryptInit_ex2(c->dec.get(), c->cipher.get(), key_ + 16, nullptr, nullptr) != 1
        || EVP_MAC_init(c->hmac.get(), key_, 16, params) != 1) {
        OPENSSL_cleanse(key_, sizeof key_);
        fail("cannot key AES-128-CBC or HMAC");
    }
    ctx_ = std::move(c);
}

Fernet::~Fernet()
{
    // The contexts wipe their own key schedules when freed.
    ctx_.reset();
    // OPENSSL_cleanse is not optimised away, as a plain memset on a dying object may be.
    OPENSSL_cleanse(key_, sizeof key_);
}

qsizetype Fernet::token_text_length(qsizetype plaintext_len)
{
    // The padding adds 1 to 16 bytes, so a plaintext that fills its blocks gains another one: 15
    // bytes give 16, 16 bytes give 32. A 16-byte text thus makes 57 + 32 = 89 raw bytes and 120
    // characters.
    const qsizetype ciphertext = BLOCK_LEN * (plaintext_len / BLOCK_LEN + 1);
    return encoded_length(OVERHEAD + ciphertext);
}

QByteArray Fernet::encrypt(QByteArrayView plaintext) const
{
    unsigned char iv[16];
    if (RAND_bytes(iv, sizeof iv) != 1)
        fail("random source failed");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // A clock set before 1970 is stored as 0 instead of wrapping to a huge unsigned time.
    return encrypt_at(plaintext, now > 0 ? static_cast<std::uint64_t>(now) : 0,
                      QByteArrayView(reinterpret_cast<const char *>(iv), sizeof iv));
}

QByteArray Fernet::encrypt_at(QByteArrayView plaintext, std::uint64_t unix_time, QByteArrayView iv) const
{
    if (iv.size() != 16)
        throw std::invalid_argument("Fernet IV must be 16 bytes");
    // OpenSSL takes and returns lengths as int. The margin leaves room for the padding and the
    // token's fixed parts, so neither the cast below nor n1 + n2 can overflow.
    if (plaintext.size() > INT_MAX - 2 * OVERHEAD)
        throw std::length_error("plaintext too long for one token");

    const qsizetype ciphertext_len = BLOCK_LEN * (plaintext.size() / BLOCK_LEN + 1);
    const qsizetype raw_len = OVERHEAD + ciphertext_len;
    const qsizetype text_len = encoded_length(raw_len);

    // The raw token is assembled at the tail of the result and then encoded
    // forwards over itself: one buffer, no intermediate copies.
    QByteArray out(text_len, Qt::Uninitialized);
    // For an empty plaintext raw_len is 73 and text_len 100, so raw starts 27 bytes in, where
    // encode_into needs at least 25.
    auto *raw = reinterpret_cast<unsigned char *>(out.data()) + (text_len - raw_len);

    raw[0] = VERSION;
    // The time is stored big-endian: i = 0 shifts by 56 for the top byte, i = 7 by 0 for the
    // lowest.
    for (int i = 0; i < 8; ++i)
        raw[1 + i] = static_cast<unsigned char>(unix_time >> (56 - 8 * i));
    std::memcpy(raw + 9, iv.data(), 16);

    EVP_CIPHER_CTX *enc = ctx_->enc.get();
    unsigned char *ct = raw + HEADER_LEN;
    int n1 = 0;
    int n2 = 0;
    // Null cipher and key keep what the constructor set; just the IV changes, and any state left
    // from the previous token is dropped.
    if (EVP_EncryptInit_ex2(enc, nullptr, nullptr, raw + 9, nullptr) != 1)
        fail("AES-128-CBC init failed");
    // With an empty plaintext n1 stays 0, and the final call still writes one full block of
    // padding.
    if (!plaintext.isEmpty()
        && EVP_EncryptUpdate(enc, ct, &n1, reinterpret_cast<const unsigned char *>(plaintext.data()),
                             static_cast<int>(plaintext.size())) != 1)
        fail("AES-128-CBC encryption failed");
    if (EVP_EncryptFinal_ex(enc, ct + n1, &n2) != 1 || n1 + n2 != ciphertext_len)
        fail("AES-128-CBC encryption failed");

    // The signature covers version, time, IV and ciphertext, and lands directly behind them,
    // filling raw to its end. It must follow encryption, because it signs the ciphertext.
    ctx_->sign(raw, static_cast<size_t>(HEADER_LEN + ciphertext_len), ct + ciphertext_len);
    // This overwrites raw from the front, so nothing may read the raw token afterwards.
    encode_into(raw, raw_len, out.data());
    return out;
}

qsizetype Fernet::decrypt_into(QByteArrayView token, unsigned char *buf, qsizetype capacity) const
{
    // The upper limit keeps the later cast of the ciphertext length to int in range.
    const qsizetype text_len = token.size();
    if (text_len == 0 || text_len > INT_MAX)
        return -1;
    const qsizetype n = decoded_length(token.data(), text_len);
    // Shortest token: one ciphertext block; the ciphertext fills whole blocks.
    if (n < OVERHEAD + BLOCK_LEN || (n - OVERHEAD) % BLOCK_LEN != 0)
        return -1;
    if (capacity < n)
        throw std::invalid_argument("Fernet decryption buffer too small");

    // One buffer: the decoded token, then the plaintext decrypted in place.
    const auto reject = [&] {
        OPENSSL_cleanse(buf, static_cast<size_t>(n));
        return qsizetype(-1);
    };
    if (!decode_into(token.data(), text_len, buf) || buf[0] != VERSION)
        return reject();

    const qsizetype signed_len = n - HMAC_LEN;
    unsigned char mac[HMAC_LEN];
    ctx_->sign(buf, static_cast<size_t>(signed_len), mac);
    // CRYPTO_memcmp takes the same time wherever the first difference lies. The check stands
    // before decryption, so altered ciphertext never reaches the padding test.
    if (CRYPTO_memcmp(mac, buf + signed_len, HMAC_LEN) != 0)
        return reject();

    EVP_CIPHER_CTX *dec = ctx_->dec.get();
    unsigned char *ct = buf + HEADER_LEN;
    const int ciphertext_len = static_cast<int>(signed_len - HEADER_LEN);
    int n1 = 0;
    int n2 = 0;
    // Input and output are the same address, which OpenSSL permits; a partial overlap would not
    // do.
    if (EVP_DecryptInit_ex2(dec, nullptr, nullptr, buf + 9, nullptr) != 1
        || EVP_DecryptUpdate(dec, ct, &n1, ct, ciphertext_len) != 1) {
        OPENSSL_cleanse(buf, static_cast<size_t>(n));
        fail("AES-128-CBC decryption failed");
    }
    if (EVP_DecryptFinal_ex(dec, ct + n1, &n2) != 1) {
        ERR_clear_error(); // bad padding: an expected outcome, not an error to keep
        return reject();
    }
    const int plain_len = n1 + n2;
    // The text moves down by the 25 header bytes, so the two ranges overlap once it is longer than
    // that, and memcpy would be wrong.
    std::memmove(buf, ct, static_cast<size_t>(plain_len));
    // Covers the old copy of the text and the signature. With n = 73 and a 5-byte text, bytes 5 to
    // 72 are wiped.
    secure_wipe(buf + plain_len, static_cast<size_t>(n - plain_len));
    return plain_len;
}

Fernet::Result Fernet::decrypt(QByteArrayView token, QByteArray &plaintext) const
{
    // The size comes from the token length alone and ignores padding, so it may exceed the decoded
    // length by up to two bytes; the array is cut to the real length at the end.
    const qsizetype size = decrypt_buffer_size(token);
    plaintext.resize(size);
    qsizetype len = -1;
    try {
        len = decrypt_into(token, reinterpret_cast<unsigned char *>(plaintext.data()), size);
    } catch (...) {
        plaintext.clear();
        throw;
    }
    if (len < 0) {
        plaintext.clear();
        return Result::Invalid;
    }
    plaintext.resize(len);
    return Result::Ok;
}

bool base64url_decode(QByteArrayView text, QByteArray &out)
{
    out.clear();
    const qsizetype n = decoded_length(text.data(), text.size());
    if (n < 0)
        return false;
    // Empty text is valid and gives an empty result. On failure out is emptied again, so the
    // caller never sees the groups decoded before the bad one.
    out.resize(n);
    if (!decode_into(text.data(), text.size(), reinterpret_cast<unsigned char *>(out.data()))) {
        out.clear();
        return false;
    }
    return true;
}

QByteArray base64url_encode(QByteArrayView bytes)
{
    QByteArray out(encoded_length(bytes.size()), Qt::Uninitialized);
    encode_into(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), out.data());
    return out;
}

} // namespace kestrune
