#pragma once
// Sealing and opening one encrypted field, and the one rule of what is a
// placeholder rather than a value. Every layer that turns a field's text into
// a token, or a token into text, asks here.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrune {

class EncryptionService;

namespace field_sealer {

// "[Locked]", "[Decryption Failed]" or "[Error]": a text that stands for a
// value that is not available, never a value to store or use.
bool is_placeholder(QByteArrayView utf8);
bool is_placeholder(QStringView text);

// The token of text under service: a non-null array, empty for empty text,
// so storage writes a zero-length blob, never NULL.
QByteArray seal(const EncryptionService &service, QStringView text);

// Which of a form's fields are sealed again when a credential is edited.
enum class Field { Password, Notes };
// The token for an edited field's text, or nullopt when the text is not a new
// value: a placeholder, the password mask, or an empty password (which keeps
// the stored one).
std::optional<QByteArray> seal_edited(const EncryptionService &service, Field field, const QString &text);

// Why a field did not open.
enum class OpenFailure { None, Locked, Undecryptable };
struct Opened {
    QString text;  // the plaintext; empty for an empty token
    OpenFailure failure = OpenFailure::None;
    bool ok() const { return failure == OpenFailure::None; }
};
// Opens token under service (nullptr: locked); the text is empty unless it
// opened.
Opened open(const EncryptionService *service, QByteArrayView token);

// The account's key is current for a service of service_salt when the salt the account's key
// derives from (stored, or the fallback salt when none) is service_salt.
bool key_is_current(const QByteArray &service_salt, const std::optional<QByteArray> &stored_vault_salt);

} // namespace field_sealer
} // namespace kestrune
