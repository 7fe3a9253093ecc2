#pragma once
// A PIN's unlock material: the PIN verifier (Argon2, like a master-password
// hash), the PIN salt and the master password wrapped under a key derived
// from the PIN and that salt. Pure and slow: callable from any thread.
#include <QString>

namespace kestrune::pin_wrap {

// Owns its texts (move-only) and wipes them when it goes.
class Material {
public:
    Material() = default;
    Material(QString verifier, QString salt_hex, QString wrapped);
    ~Material() { wipe(); }
    Material(Material &&other) noexcept;
    Material &operator=(Material &&other) noexcept;
    Material(const Material &) = delete;
    Material &operator=(const Material &) = delete;

    // A deep copy (for handing to another thread): no buffer is shared.
    Material clone() const;
    void wipe();

    bool empty() const { return verifier_.isEmpty(); }
    const QString &verifier() const { return verifier_; }
    const QString &salt_hex() const { return salt_hex_; }
    const QString &wrapped() const { return wrapped_; }

private:
    QString verifier_;
    QString salt_hex_;
    QString wrapped_;
};

// One Argon2 hash and one PBKDF2 derivation; throws std::runtime_error on
// failure. The wrapped text is the Base64 of the master password's field token.
Material make(const QString &pin, const QString &master_password);

enum class Check {
    NoMatch,   // the PIN is not the one the verifier was made from
    Unusable,  // the PIN matches but salt or wrapped copy cannot be opened
    Opened,    // *master_password holds the unwrapped master password
};
// Verifies pin, then unwraps. A wrong PIN costs one Argon2 verification.
Check open(const QString &pin, const Material &material, QString *master_password);

// Wipes a text's buffer when it is its own (a shared copy elsewhere stays).
void wipe_text(QString &text);

} // namespace kestrune::pin_wrap
