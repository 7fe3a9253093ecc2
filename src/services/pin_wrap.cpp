/*
 * Locks a master password under a PIN and opens it again. make() hashes the PIN into a verifier
 * and, with a separate salt, encrypts the master password under the PIN. open() checks the
 * verifier first and derives the unwrapping key only after a match, which lets it tell a wrong PIN
 * from damaged material. Material keeps its buffers unshared, since wipe_text() overwrites only a
 * buffer with a single owner.
 */
#include "services/pin_wrap.h"
#include "services/field_sealer.h"

#include "core/secure_wipe.h"
#include "services/encryption_service.h"
#include "services/password_hasher.h"
#include "services/secure_random.h"

#include <utility>

namespace kestrune::pin_wrap {
namespace {

constexpr int SALT_BYTES = 16;

// QByteArray::fromHex() skips characters that are not hex digits, so a damaged salt would quietly
// yield a different key without this test.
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

// Copying a QString normally just shares its buffer, and wipe_text() passes over shared buffers.
QString deep_copy(const QString &text)
{
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

} // namespace

void wipe_text(QString &text)
{
    // data() on a shared string would detach it first, and only the new copy would be overwritten.
    if (!text.isEmpty() && text.isDetached())
        secure_wipe(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

Material::Material(QString verifier, QString salt_hex, QString wrapped)
    : verifier_(std::move(verifier)), salt_hex_(std::move(salt_hex)), wrapped_(std::move(wrapped))
{
}

Material::Material(Material &&other) noexcept
    : verifier_(std::exchange(other.verifier_, QString())), salt_hex_(std::exchange(other.salt_hex_, QString())),
      wrapped_(std::exchange(other.wrapped_, QString()))
{
}

Material &Material::operator=(Material &&other) noexcept
{
    if (this != &other) {
        // The old texts are wiped before they are replaced; on self-assignment this would destroy
        // the very texts being kept, hence the test above.
        wipe();
        verifier_ = std::exchange(other.verifier_, QString());
        salt_hex_ = std::exchange(other.salt_hex_, QString());
        wrapped_ = std::exchange(other.wrapped_, QString());
    }
    return *this;
}

Material Material::clone() const
{
    return Material(deep_copy(verifier_), deep_copy(salt_hex_), deep_copy(wrapped_));
}

void Material::wipe()
{
    wipe_text(verifier_);
    wipe_text(salt_hex_);
    wipe_text(wrapped_);
}

Material make(const QString &pin, const QString &master_password)
{
    QString verifier = password_hasher::hash(pin);
    const QByteArray salt = secure_random_bytes(SALT_BYTES);
    const EncryptionService wrapper(pin, salt);
    QByteArray token = wrapper.encrypt(master_password);
    QString wrapped = QString::fromLatin1(token.toBase64());
    secure_wipe(token.data(), std::size_t(token.size()));
    return Material(std::move(verifier), QString::fromLatin1(salt.toHex()), std::move(wrapped));
}

Check open(const QString &pin, const Material &material, QString *master_password)
{
    if (material.empty() || !password_hasher::verify(pin, material.verifier()))
        return Check::NoMatch;
    if (material.wrapped().isEmpty() || !is_hex(material.salt_hex()))
        return Check::Unusable;
    const auto decoded = QByteArray::fromBase64Encoding(material.wrapped().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return Check::Unusable;
    const EncryptionService unwrapper(pin, QByteArray::fromHex(material.salt_hex().toLatin1()));
    QString master = unwrapper.decrypt(QByteArrayView(decoded.decoded));
    // An empty result also counts as not unwrapped, so Opened never comes with an empty master
    // password. *master_password is left untouched on this and every earlier return.
    if (master.isEmpty() || field_sealer::is_placeholder(QStringView(master))) {
        wipe_text(master);
        return Check::Unusable;
    }
    *master_password = std::move(master);
    return Check::Opened;
}

} // namespace kestrune::pin_wrap
