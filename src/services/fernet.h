#pragma once
// Fernet tokens (https://github.com/fernet/spec) for a 32-byte key:
// bytes 0..15 sign (HMAC-SHA256), bytes 16..31 encrypt (AES-128-CBC).
// Knows nothing of placeholder texts.
#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <memory>
#include <openssl/types.h>

namespace kestrune {

class Fernet {
public:
    enum class Result { Ok, Invalid };

    // Token layout: version | timestamp | IV | ciphertext | HMAC.
    static constexpr unsigned char VERSION = 0x80;
    static constexpr int HEADER_LEN = 1 + 8 + 16;
    static constexpr int HMAC_LEN = 32;
    static constexpr int BLOCK_LEN = 16;
    // Bytes of a token beyond its ciphertext.
    static constexpr int OVERHEAD = HEADER_LEN + HMAC_LEN;

    // key must be 32 bytes; throws std::invalid_argument otherwise, and
    // std::runtime_error when OpenSSL cannot set up the contexts.
    explicit Fernet(QByteArrayView key);
    ~Fernet();
    Fernet(const Fernet &) = delete;
    Fernet &operator=(const Fernet &) = delete;

    // Token text (ASCII, base64url with padding) of plaintext, now, fresh IV.
    // Throws std::runtime_error when OpenSSL or the random source fails.
    QByteArray encrypt(QByteArrayView plaintext) const;
    // Deterministic form for known-answer tests: given time and 16-byte IV.
    QByteArray encrypt_at(QByteArrayView plaintext, std::uint64_t unix_time, QByteArrayView iv) const;

    // Opens token text; on Ok, plaintext holds the bytes. Invalid covers every
    // format, version, length, HMAC and padding failure. No time-to-live.
    // An internal OpenSSL failure throws std::runtime_error.
    Result decrypt(QByteArrayView token, QByteArray &plaintext) const;

    // The same into a caller's buffer of at least decrypt_buffer_size(token)
    // bytes, which receives the decoded token and then the plaintext at its
    // start. Returns the plaintext length, or -1 where decrypt says Invalid.
    qsizetype decrypt_into(QByteArrayView token, unsigned char *buffer, qsizetype capacity) const;
    static qsizetype decrypt_buffer_size(QByteArrayView token) { return token.size() / 4 * 3; }

    // The 32 key bytes, for a second object over the same key (one per thread).
    QByteArrayView key() const { return QByteArrayView(reinterpret_cast<const char *>(key_), sizeof key_); }

    // Length of the token text for a plaintext of plaintext_len bytes.
    static qsizetype token_text_length(qsizetype plaintext_len);

    // The contexts below are keyed once and re-initialised per call, so one
    // Fernet object must not be used from two threads at the same time.
    struct Contexts;

private:
    unsigned char key_[32];
    std::unique_ptr<Contexts> ctx_;
};

// Strict base64url (RFC 4648 section 5, '=' padding required to a multiple
// of 4); false on any other character, bad padding or non-zero unused bits.
bool base64url_decode(QByteArrayView text, QByteArray &out);
QByteArray base64url_encode(QByteArrayView bytes);

} // namespace kestrune
