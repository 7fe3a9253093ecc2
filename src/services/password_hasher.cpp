#include "services/password_hasher.h"
#include "services/secure_random.h"

#include <argon2.h>
#include <openssl/crypto.h>

#include <QByteArray>
#include <QByteArrayView>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kestrune::password_hasher {

namespace {

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// A stored string may name any memory cost up to 2^32-1 KiB; libargon2 would
// try to allocate and fill all of it. Anything above this is refused as
// malformed instead (far beyond what an interactive sign-in ever uses).
constexpr unsigned long long MAX_VERIFY_M_COST_KIB = 4ull * 1024 * 1024; // 4 GiB

// The memory cost named by "$m=<digits>," in an encoded string, or -1 when
// there is no such field or it has more digits than any valid value.
long long memory_cost_of(QByteArrayView encoded)
{
    const qsizetype at = encoded.indexOf(QByteArrayView("$m="));
    if (at < 0)
        return -1;
    unsigned long long value = 0;
    qsizetype i = at + 3;
    int digits = 0;
    for (; i < encoded.size() && encoded[i] >= '0' && encoded[i] <= '9'; ++i) {
        if (++digits > 10)
            return -1;
        value = value * 10 + static_cast<unsigned>(encoded[i] - '0');
    }
    return digits == 0 ? -1 : static_cast<long long>(value);
}

} // namespace

QString hash(const QString &password)
{
    QByteArray utf8 = password.toUtf8();
    const QByteArray salt = secure_random_bytes(SALT_LEN);
    const size_t len = argon2_encodedlen(T_COST, M_COST_KIB, PARALLELISM, SALT_LEN, TAG_LEN, Argon2_id);
    std::string encoded(len, '\0');
    const int rc = argon2id_hash_encoded(T_COST, M_COST_KIB, PARALLELISM, utf8.constData(),
                                         static_cast<size_t>(utf8.size()), salt.constData(),
                                         SALT_LEN, TAG_LEN, encoded.data(), encoded.size());
    wipe(utf8);
    if (rc != ARGON2_OK)
        throw std::runtime_error(std::string("Argon2 hashing failed: ") + argon2_error_message(rc));
    encoded.resize(std::strlen(encoded.c_str()));
    return QString::fromLatin1(encoded.data(), static_cast<qsizetype>(encoded.size()));
}

bool verify(const QString &password, const QString &encoded) noexcept
{
    try {
        const QByteArray text = encoded.toUtf8();
        // The string goes to C as NUL-terminated text; an embedded NUL would
        // silently cut it short.
        if (text.isEmpty() || text.contains('\0'))
            return false;

        argon2_type type;
        if (text.startsWith("$argon2id$"))
            type = Argon2_id;
        else if (text.startsWith("$argon2i$"))
            type = Argon2_i;
        else if (text.startsWith("$argon2d$"))
            type = Argon2_d;
        else
            return false;

        const long long m_cost = memory_cost_of(text);
        if (m_cost < 0 || static_cast<unsigned long long>(m_cost) > MAX_VERIFY_M_COST_KIB)
            return false;

        QByteArray utf8 = password.toUtf8();
        const int rc = argon2_verify(text.constData(), utf8.constData(), static_cast<size_t>(utf8.size()), type);
        wipe(utf8);
        return rc == ARGON2_OK;
    } catch (...) {
        return false;
    }
}

} // namespace kestrune::password_hasher
