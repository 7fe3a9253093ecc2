/*
 * Converts single fields between text and token through an EncryptionService, keeping placeholder
 * texts from being sealed on an edit and reporting why a token did not open. It holds no state of
 * its own.
 */
#include "services/field_sealer.h"

#include "services/encryption_service.h"

namespace kestrune::field_sealer {

bool is_placeholder(QByteArrayView utf8)
{
    return utf8 == QByteArrayView(PLACEHOLDER_LOCKED) || utf8 == QByteArrayView(PLACEHOLDER_DECRYPTION_FAILED)
        || utf8 == QByteArrayView(PLACEHOLDER_ERROR);
}

bool is_placeholder(QStringView text)
{
    return text == QLatin1String(PLACEHOLDER_LOCKED) || text == QLatin1String(PLACEHOLDER_DECRYPTION_FAILED)
        || text == QLatin1String(PLACEHOLDER_ERROR);
}

QByteArray seal(const EncryptionService &service, QStringView text)
{
    QByteArray token = service.encrypt(text);
    // QByteArray("", 0) is empty but not null, unlike a default-constructed array.
    if (token.isNull())
        return QByteArray("", 0);
    return token;
}

std::optional<QByteArray> seal_edited(const EncryptionService &service, Field field, const QString &text)
{
    if (is_placeholder(QStringView(text)))
        return std::nullopt;
    // Empty notes pass, so notes can be cleared.
    if (field == Field::Password && (text.isEmpty() || text == PASSWORD_MASK))
        return std::nullopt;
    return seal(service, text);
}

Opened open(const EncryptionService *service, QByteArrayView token)
{
    Opened result;
    // Tested before the key, so an empty field opens as empty even while locked.
    if (token.isEmpty())
        return result;
    if (!service || !service->has_key()) {
        result.failure = OpenFailure::Locked;
        return result;
    }
    const EncryptionService::Opened opened(*service, token);
    if (opened.failed()) {
        result.failure = OpenFailure::Undecryptable;
        return result;
    }
    // The view dies with opened, so the text is copied out first.
    result.text = EncryptionService::decode_opened(opened.text());
    return result;
}

bool key_is_current(const QByteArray &service_salt, const std::optional<QByteArray> &stored_vault_salt)
{
    // A stored salt of zero length counts as none.
    const QByteArray salt = stored_vault_salt && !stored_vault_salt->isEmpty() ? *stored_vault_salt : fallback_salt();
    return salt == service_salt;
}

} // namespace kestrune::field_sealer
