/*
 * Turns a master password and salt into a key and uses it to encrypt and decrypt short texts as
 * Fernet tokens. The password constructor stretches the password with PBKDF2, while from_key() and
 * clone() start from a finished key and skip that cost. Decryption runs through Opened, which owns
 * the plaintext buffer, calls open_into() to fill it and wipes it at the end; decode_opened()
 * makes the QString. After clear() there is no key: encryption and decryption then give empty
 * results, and clone() throws.
 */
#include "services/encryption_service.h"
#include "services/fernet.h"
#include "core/secure_wipe.h"

#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace kestrune {

namespace {

// Wipes a byte buffer that held a secret before Qt releases it.
void wipe(QByteArray &bytes)
{
    // data() detaches a shared array, so the wipe reaches the secret only if no other QByteArray
    // shares the buffer, as with the fresh toUtf8() results passed here.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// out must have room for KEY_LENGTH bytes. The iteration check comes before the password is
// converted, so that throw leaves no UTF-8 copy behind.
void derive_into(const QString &password, const QByteArray &salt, int iterations, unsigned char *out)
{
    if (iterations < 1)
        throw std::invalid_argument("PBKDF2 needs at least one iteration");
    QByteArray utf8 = password.toUtf8();
    const int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     EncryptionService::KEY_LENGTH, out);
    wipe(utf8);
    if (ok != 1) {
        // Empties this thread's OpenSSL error queue, so that a later call does not report this
        // failure as its own.
        ERR_clear_error();
        OPENSSL_cleanse(out, EncryptionService::KEY_LENGTH);
        throw std::runtime_error("key derivation failed");
    }
}

} // namespace

EncryptionService::EncryptionService(const QString &master_password, const QByteArray &salt)
    : salt_(salt)
{
    // This stack copy is wiped on both ways out of the constructor; afterwards clone() gets the
    // key from fernet_.
    unsigned char key[KEY_LENGTH];
    derive_into(master_password, salt, PBKDF2_ITERATIONS, key);
    try {
        fernet_ = std::make_unique<Fernet>(QByteArrayView(reinterpret_cast<const char *>(key), KEY_LENGTH));
    } catch (...) {
        OPENSSL_cleanse(key, sizeof key);
        throw;
    }
    OPENSSL_cleanse(key, sizeof key);
}

EncryptionService::EncryptionService(KeyTag, QByteArrayView key, const QByteArray &salt)
    : salt_(salt), fernet_(std::make_unique<Fernet>(key))
{
}

std::unique_ptr<EncryptionService> EncryptionService::from_key(QByteArrayView key, const QByteArray &salt)
{
    return std::unique_ptr<EncryptionService>(new EncryptionService(KeyTag{}, key, salt));
}

// Defined here, where fernet.h makes Fernet a complete type, as the deleter of unique_ptr needs.
EncryptionService::~EncryptionService() = default;

// The copy gets its own Fernet, so it goes on working after clear() on this object.
std::unique_ptr<EncryptionService> EncryptionService::clone() const
{
    if (!fernet_)
        throw std::logic_error("a cleared encryption service has no key to share");
    return from_key(fernet_->key(), salt_);
}

QByteArray EncryptionService::encrypt(QStringView data) const
{
    // Empty text gets no token, and open_into() gives an empty token back as no text, so the two
    // match. A cleared service returns the same empty array, which callers cannot tell apart.
    if (data.isEmpty() || !fernet_)
        return QByteArray();
    QByteArray utf8 = data.toUtf8();
    try {
        QByteArray token = fernet_->encrypt(utf8);
        wipe(utf8);
        return token;
    } catch (...) {
        wipe(utf8);
        throw;
    }
}

QByteArray EncryptionService::encrypt_utf8(QByteArrayView utf8) const
{
    if (utf8.isEmpty() || !fernet_)
        return QByteArray();
    // Unlike in encrypt(), the plaintext belongs to the caller, who has to wipe it.
    return fernet_->encrypt(utf8);
}

qsizetype EncryptionService::open_buffer_size(QByteArrayView token)
{
    // Room for the decoded token (the plaintext is shorter) or a placeholder.
    return std::max<qsizetype>(Fernet::decrypt_buffer_size(token), 32);
}

// buf needs open_buffer_size(token) bytes and must outlive the returned view, which points into it
// on success. On failure the view points at a placeholder text outside buf.
QByteArrayView EncryptionService::open_into(QByteArrayView token, unsigned char *buf) const
{
    if (token.isEmpty() || !fernet_)
        return {};
    const auto placeholder = [](const char *text) { return QByteArrayView(text, qstrlen(text)); };
    try {
        const qsizetype len = fernet_->decrypt_into(token, buf, Fernet::decrypt_buffer_size(token));
        if (len < 0)
            return placeholder(PLACEHOLDER_DECRYPTION_FAILED);
        const QByteArrayView plain(buf, len);
        // Strict check: decoding alone would turn bad sequences into U+FFFD.
        if (!plain.isValidUtf8()) {
            OPENSSL_cleanse(buf, static_cast<size_t>(len));
            return placeholder(PLACEHOLDER_ERROR);
        }
        return plain;
    } catch (...) {
        // An exception becomes a placeholder too, so one bad token does not stop a caller that
        // goes through many.
        return placeholder(PLACEHOLDER_ERROR);
    }
}

QString EncryptionService::decode_opened(QByteArrayView utf8)
{
    if (utf8.isNull())
        return QString();
    // A leading U+FEFF is part of the stored text: kept, not skipped.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // UTF-8 never needs more UTF-16 units than it has bytes: a two-byte letter takes one unit, a
    // four-byte emoji two. The text is then cut to what was written.
    QString text(utf8.size(), Qt::Uninitialized);
    text.resize(decoder.appendToBuffer(text.data(), utf8) - text.constData());
    return text;
}

EncryptionService::Opened::Opened(const EncryptionService &service, QByteArrayView token)
{
    if (token.isEmpty() || !service.fernet_)
        return;
    // Field tokens are short: opened on the stack, larger ones (long notes)
    // in one heap buffer.
    const qsizetype size = open_buffer_size(token);
    buf_ = small_;
    if (size > qsizetype(sizeof small_)) {
        large_.resize(size);
        buf_ = reinterpret_cast<unsigned char *>(large_.data());
    }
    text_ = service.open_into(token, buf_);
    // A placeholder is not in buf_.
    if (text_.data() == reinterpret_cast<const char *>(buf_)) {
        plaintext_bytes_ = text_.size();
        census_.emplace();
    } else {
        failed_ = true;
    }
}

EncryptionService::Opened::~Opened()
{
    // Runs before the members are destroyed, so buf_ is still valid when it points into large_.
    secure_wipe(buf_, static_cast<size_t>(plaintext_bytes_));
}

QString EncryptionService::decrypt(QByteArrayView token) const
{
    // Lives until the QString is built, then wipes its buffer; the returned text is an ordinary
    // copy that is not wiped here.
    const Opened opened(*this, token);
    return decode_opened(opened.text());
}

QString EncryptionService::decrypt(const QString &token) const
{
    if (token.isEmpty() || !fernet_)
        return QString();
    // The temporary from toUtf8() lasts until the call returns, so the view stays valid
    // throughout.
    return decrypt(QByteArrayView(token.toUtf8()));
}

std::uint64_t EncryptionService::next_key_id()
{
    static std::atomic<std::uint64_t> counter{0};
    // The first id is 1, so 0 is never given out; the atomic counter keeps ids distinct across
    // threads.
    return ++counter;
}

void EncryptionService::clear()
{
    fernet_.reset(); // Fernet wipes its key bytes and contexts
    // A new id makes anything remembered under the old one stop matching.
    key_id_ = next_key_id();
    salt_ = QByteArray();
}

QByteArray EncryptionService::derive_key(const QString &password, const QByteArray &salt, int iterations)
{
    QByteArray key(KEY_LENGTH, Qt::Uninitialized);
    derive_into(password, salt, iterations, reinterpret_cast<unsigned char *>(key.data()));
    // The caller owns these key bytes and has to wipe them.
    return key;
}

QByteArray fallback_salt()
{
    // Chosen once at random. Tokens of accounts without a vault salt are made
    // under it, so these bytes must never change.
    static const unsigned char bytes[16] = {0x29, 0xba, 0x7d, 0x3a, 0x3c, 0x50, 0x31, 0x68,
                                            0xc3, 0x73, 0x2d, 0x12, 0x79, 0x1f, 0xb0, 0x5b};
    // Copies the bytes, so changing the returned array leaves the constant as it is.
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

} // namespace kestrune
