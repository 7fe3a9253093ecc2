#pragma once
// Fernet tokens (https://github.com/fernet/spec) for a 32-byte key:
// bytes 0..15 sign (HMAC-SHA256), bytes 16..31 encrypt (AES-128-CBC).
// Knows nothing of placeholder texts.
#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

namespace kestrune {

class Fernet {
public:
    enum class Result { Ok, Invalid };

    // key must be 32 bytes; throws std::invalid_argument otherwise.
    explicit Fernet(QByteArrayView key);
    ~Fernet();
    Fernet(const Fernet &) = delete;
    Fernet &operator=(const Fernet &) = delete;

    // Token text (ASCII, base64url with padding) of plaintext, now, fresh IV.
    QByteArray encrypt(QByteArrayView plaintext) const;
    // Deterministic form for known-answer tests: given time and 16-byte IV.
    QByteArray encrypt_at(QByteArrayView plaintext, std::uint64_t unix_time, QByteArrayView iv) const;

    // Opens token text; on Ok, plaintext holds the bytes. Invalid covers every
    // format, version, length, HMAC and padding failure. No time-to-live.
    Result decrypt(QByteArrayView token, QByteArray &plaintext) const;

private:
    unsigned char key_[32];
};

// Strict base64url (RFC 4648 section 5, '=' padding required to a multiple
// of 4); false on any other character or bad padding.
bool base64url_decode(QByteArrayView text, QByteArray &out);
QByteArray base64url_encode(QByteArrayView bytes);

} // namespace kestrune
