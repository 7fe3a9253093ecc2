// PIN unlock and the master-password change.
#include "controllers/main_controller_p.h"

#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "services/password_hasher.h"
#include "services/secure_random.h"

#include <openssl/crypto.h>

namespace kestrune {
namespace {

const QString PIN_CODE = QStringLiteral("pin_code");
const QString PIN_SALT = QStringLiteral("pin_salt");
const QString PIN_WRAPPED = QStringLiteral("pin_wrapped_mp");
constexpr int SALT_BYTES = 16;

bool is_hex(const QString &text)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!ok)
            return false;
    }
    return true;
}

// Wipes a text's own buffer once it is no longer needed.
struct WipeOnExit {
    QString &text;
    ~WipeOnExit()
    {
        if (text.isDetached() && !text.isEmpty())
            OPENSSL_cleanse(text.data(), std::size_t(text.size()) * sizeof(QChar));
    }
};

// A non-null empty array, so storage writes a zero-length blob, never NULL.
QByteArray as_blob(QByteArray token)
{
    if (token.isNull())
        return QByteArray("", 0);
    return token;
}

} // namespace

bool MainController::isPinSet()
{
    return !getSetting(PIN_CODE).isEmpty();
}

void MainController::setPin(const QString &pin)
{
    run_slot([&] {
        touch();
        if (!get_encryption_service() || !master_password_ || master_password_->isEmpty())
            return;
        if (pin.isEmpty()) {
            removePin();
            return;
        }
        setSetting(PIN_CODE, password_hasher::hash(pin));
        const QByteArray salt = secure_random_bytes(SALT_BYTES);
        const EncryptionService wrapper(pin, salt);
        const QByteArray token = wrapper.encrypt(*master_password_);
        const QString wrapped = QString::fromLatin1(token.toBase64());
        setSetting(PIN_SALT, QString::fromLatin1(salt.toHex()));
        setSetting(PIN_WRAPPED, wrapped);
        Q_EMIT settingsChanged();
    });
}

bool MainController::verifyPin(const QString &pin)
{
    return run_slot(false, [&] {
        touch();
        const QString verifier = getSetting(PIN_CODE);
        if (verifier.isEmpty())
            return false;
        if (!password_hasher::verify(pin, verifier))
            return false;
        const QString wrapped = getSetting(PIN_WRAPPED);
        const QString salt_hex = getSetting(PIN_SALT);
        if (wrapped.isEmpty() || salt_hex.isEmpty() || !is_hex(salt_hex))
            return false;
        const auto decoded = QByteArray::fromBase64Encoding(wrapped.toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            return false;
        const EncryptionService unwrapper(pin, QByteArray::fromHex(salt_hex.toLatin1()));
        QString master = unwrapper.decrypt(QByteArrayView(decoded.decoded));
        WipeOnExit wipe{master};
        if (master.isEmpty() || master == QLatin1String(PLACEHOLDER_DECRYPTION_FAILED)
            || master == QLatin1String(PLACEHOLDER_ERROR))
            return false;
        return unlockVault(master);
    });
}

void MainController::removePin()
{
    run_slot([&] {
        touch();
        setSetting(PIN_CODE, QString());
        setSetting(PIN_SALT, QString());
        setSetting(PIN_WRAPPED, QString());
        Q_EMIT settingsChanged();
    });
}

bool MainController::changeMasterPassword(const QString &old_password, const QString &new_password)
{
    return run_slot(false, [&] {
        touch();
        if (!active_user_id_)
            return false;
        const qint64 user_id = *active_user_id_;
        if (!db_->verify_password(user_id, old_password))
            return false;
        if (!get_encryption_service())
            return false;

        const CredentialRows records = db_->get_all_credentials(user_id);
        const QByteArray new_salt = secure_random_bytes(SALT_BYTES);
        const EncryptionService next(new_password, new_salt);
        QList<ReEncryptedCredential> re_encrypted;
        re_encrypted.reserve(records.size());
        for (const CredentialRow &record : records) {
            // Opened one field at a time and wiped right after re-encrypting.
            const OpenedField password = _open_field(record, CredentialRow::Token::Password);
            const OpenedField notes = _open_field(record, CredentialRow::Token::Notes);
            // A field that did not decrypt would be lost for good: refuse.
            if (password.is_placeholder() || notes.is_placeholder())
                return false;
            re_encrypted.append(ReEncryptedCredential{QVariant(record.id_text()),
                                                      as_blob(next.encrypt_utf8(password.utf8())),
                                                      as_blob(next.encrypt_utf8(notes.utf8()))});
        }
        if (!db_->change_master_password(user_id, new_password, new_salt, re_encrypted))
            return false;

        initialize_encryption(new_password, user_id);
        _drop_master_password();
        master_password_ = new_password;
        if (isPinSet())
            removePin();
        return true;
    });
}

} // namespace kestrune
