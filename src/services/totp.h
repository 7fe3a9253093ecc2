#pragma once
// One-time codes (RFC 6238) from an otpauth://totp/ URI, as sites show it at
// set-up. Parsing is ours; the codes come from liboath. Pure: no clock is
// read here, every caller passes the Unix time.
#include <QByteArray>
#include <QString>
#include <QStringTokenizer>
#include <QStringView>

namespace kestrune::totp {

enum class Algorithm { Sha1, Sha256, Sha512 };

inline constexpr int MIN_DIGITS = 6;
inline constexpr int MAX_DIGITS = 8;
inline constexpr int MIN_PERIOD = 15;
inline constexpr int MAX_PERIOD = 300;

// A decoded shared secret; its bytes are wiped when it is dropped or
// overwritten. Move-only, so no second copy is left behind unwiped.
class SecretKey {
public:
    SecretKey() = default;
    explicit SecretKey(QByteArray bytes) : bytes_(std::move(bytes)) {}
    SecretKey(SecretKey &&other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretKey &operator=(SecretKey &&other) noexcept;
    SecretKey(const SecretKey &) = delete;
    SecretKey &operator=(const SecretKey &) = delete;
    ~SecretKey() { wipe(); }

    const QByteArray &bytes() const { return bytes_; }
    bool empty() const { return bytes_.isEmpty(); }

private:
    void wipe();
    QByteArray bytes_;
};

// What an otpauth://totp/ URI says. On failure ok is false and error holds a
// plain reason ("bad base32 secret", "unknown algorithm", ...).
struct Uri {
    bool ok = false;
    QString error;
    QString account;  // the label without any "Issuer:" prefix
    QString issuer;   // the issuer parameter, else the label's prefix
    SecretKey key;
    Algorithm algorithm = Algorithm::Sha1;
    int digits = 6;
    int period = 30;

    // What the views show beside the code: "Issuer (account)", or whichever
    // of the two is there.
    QString display_label() const;
};

// Parses one URI. The scheme and type are matched without regard to case;
// secret: base32, case-insensitive, with spaces and "=" padding optional;
// algorithm SHA1, SHA256 or SHA512 (default SHA1); digits 6 to 8 (default
// 6); period 15 to 300 seconds (default 30).
Uri parse_uri(QStringView text);

// The first line of a text (trimmed) that begins with "otpauth://totp/",
// or an empty string when there is none.
QString find_uri_line(QStringView text);

// The code for the Unix time, zero-padded to the URI's digits; empty when
// the URI is not ok or liboath refuses.
QString generate_code(const Uri &uri, qint64 unix_time);

// Seconds until the code for unix_time changes: 1 to period.
int seconds_remaining(int period, qint64 unix_time);

// The code currently due for the first otpauth://totp/ line of a
// credential's notes, with what the views show beside it.
struct Current {
    bool ok = false;
    bool present = false;  // the notes hold a URI line at all
    QString code;
    int remaining = 0;
    int period = 0;
    QString label;
    QString error;  // plain reason when the line is malformed
};
Current current_code(QStringView notes, qint64 unix_time);

// Overwrites a string's characters before it is dropped (it must not share
// its buffer: call on a string this code built).
void wipe_text(QString &text);

} // namespace kestrune::totp
