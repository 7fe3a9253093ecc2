#pragma once
// Field encryption: a Fernet key derived from a master password (or a PIN)
// and a salt with PBKDF2-HMAC-SHA256, and the process-wide current service.
#include "core/plaintext_census.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>

namespace kestrune {

class Fernet;

// Texts that stand in for a field value that is not available.
inline constexpr const char *PLACEHOLDER_LOCKED = "[Locked]";
inline constexpr const char *PLACEHOLDER_DECRYPTION_FAILED = "[Decryption Failed]";
inline constexpr const char *PLACEHOLDER_ERROR = "[Error]";
// Eight U+2022 bullets: the masked password the views may send back.
inline const QString PASSWORD_MASK = QString(8, QChar(0x2022));

// Used on the main thread only: one service's keyed OpenSSL contexts are
// shared by all of its encrypt and decrypt calls.
class EncryptionService {
public:
    static constexpr int PBKDF2_ITERATIONS = 600000;
    static constexpr int KEY_LENGTH = 32;

    // Derives the key synchronously; throws std::runtime_error on failure.
    EncryptionService(const QString &master_password, const QByteArray &salt);
    ~EncryptionService();
    EncryptionService(const EncryptionService &) = delete;
    EncryptionService &operator=(const EncryptionService &) = delete;

    // Token text's ASCII bytes; empty for empty data or a cleared service.
    QByteArray encrypt(QStringView data) const;
    QByteArray encrypt(const QString &data) const { return encrypt(QStringView(data)); }
    // Plaintext, empty text (empty token / cleared), or a placeholder text.
    QString decrypt(QByteArrayView token) const;
    // A blob as storage reads it (an exact match, so a QByteArray argument is
    // not ambiguous between the view and the text overloads).
    QString decrypt(const QByteArray &token) const { return decrypt(QByteArrayView(token)); }
    // A token that storage hands over as text: its UTF-8 bytes are opened.
    QString decrypt(const QString &token) const;

    // A token opened as decrypt() opens it, without a string of its own, for
    // callers that place many texts in one buffer: text() is the UTF-8 bytes
    // of what decrypt returns -- the plaintext (valid UTF-8) or a placeholder
    // -- held on the stack (on the heap for long notes) and wiped when the
    // object goes; null for an empty token or a cleared service. While it
    // holds a plaintext it counts in plaintext_census::live().
    class Opened {
    public:
        Opened(const EncryptionService &service, QByteArrayView token);
        ~Opened();
        Opened(const Opened &) = delete;
        Opened &operator=(const Opened &) = delete;
        QByteArrayView text() const { return text_; }
        // The token did not open: text() is "[Decryption Failed]" or "[Error]".
        // Told by where the text lies, not by comparing addresses of the
        // placeholder literals, which differ between translation units
        // whenever the compiler does not merge equal literals.
        bool failed() const { return failed_; }

    private:
        unsigned char small_[1024];
        QByteArray large_;
        unsigned char *buf_ = nullptr;
        QByteArrayView text_;
        qsizetype plaintext_bytes_ = 0;  // what of buf_ holds the plaintext
        bool failed_ = false;
        std::optional<plaintext_census::Entry> census_;
    };
    // The text of Opened's bytes exactly as decrypt gives it (a null text for
    // a null view).
    static QString decode_opened(QByteArrayView utf8);
    // encrypt() of text given as UTF-8 bytes.
    QByteArray encrypt_utf8(QByteArrayView utf8) const;

    // A service over the same key and salt with OpenSSL contexts of its own,
    // for work on another thread (each service serves one thread at a time).
    // Throws std::logic_error on a cleared service.
    std::unique_ptr<EncryptionService> clone() const;

    // Wipes the key bytes and forgets key and salt, for good.
    void clear();
    bool has_key() const { return fernet_ != nullptr; }
    // Differs between any two keys this process has held (and is never 0):
    // texts decrypted under one key_id decrypt the same way again.
    std::uint64_t key_id() const { return key_id_; }
    const QByteArray &salt() const { return salt_; }

    // PBKDF2-HMAC-SHA256 of the UTF-8 bytes, 32 bytes (known-answer tests).
    static QByteArray derive_key(const QString &password, const QByteArray &salt,
                                 int iterations = PBKDF2_ITERATIONS);

    // A service over an existing 32-byte Fernet key, without derivation (for
    // known-answer tests and tools); throws std::invalid_argument otherwise.
    static std::unique_ptr<EncryptionService> from_key(QByteArrayView key,
                                                       const QByteArray &salt = QByteArray());

private:
    struct KeyTag {};
    EncryptionService(KeyTag, QByteArrayView key, const QByteArray &salt);

    static std::uint64_t next_key_id();
    // Opens token into buf (at least open_buffer_size(token) bytes), leaving
    // nothing there but the plaintext; returns the bytes of the text.
    static qsizetype open_buffer_size(QByteArrayView token);
    QByteArrayView open_into(QByteArrayView token, unsigned char *buf) const;

    QByteArray salt_;
    std::unique_ptr<Fernet> fernet_;
    std::uint64_t key_id_ = next_key_id();
};

// The fixed salt used when an account has no vault salt. Never changes.
QByteArray fallback_salt();

// The current encryption service, or nullptr while no account is unlocked.
// Valid until the next initialize_encryption or clear_encryption.
EncryptionService *get_encryption_service();
// Clears any current service, then builds a new one from the password and the
// account's vault salt (the fallback salt when there is none). On failure the
// error propagates and no current service remains.
EncryptionService *initialize_encryption(const QString &master_password,
                                         std::optional<long long> user_id = std::nullopt);
// The two halves of initialize_encryption, for a caller that derives the key
// elsewhere (on another thread) in the meantime: the salt it uses for the
// account, and making a built service the current one (clearing any other).
QByteArray encryption_salt_for(std::optional<long long> user_id);
EncryptionService *install_encryption(std::unique_ptr<EncryptionService> service);
void clear_encryption();

} // namespace kestrune
