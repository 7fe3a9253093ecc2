/*
 * Makes Argon2id hashes and checks stored strings of all three Argon2 variants, with its own
 * limits in front of libargon2. hash() draws a new salt on each call and stores it, with the
 * costs, inside the returned text. verify() sends a stored string through parse_encoded(), then
 * within_verify_bounds(), and only then to argon2_verify(); that order matters, because the string
 * itself names the memory and passes to spend. No state outlives a call.
 */
#include "services/password_hasher.h"
#include "services/secure_random.h"

#include <argon2.h>
#include <openssl/crypto.h>

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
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

// Reads an encoded string front to back, as libargon2's decoder does.
class Reader {
public:
    explicit Reader(QByteArrayView text) : text_(text) {}

    // Moves the position only on a match, so parse_encoded() can try several spellings from the
    // same place. pos_ never passes the end, which sliced() requires.
    bool literal(QByteArrayView expected)
    {
        if (!text_.sliced(pos_).startsWith(expected))
            return false;
        pos_ += expected.size();
        return true;
    }

    // At least one digit; the value must fit in 32 bits.
    std::optional<std::uint32_t> number()
    {
        std::uint64_t value = 0;
        const qsizetype start = pos_;
        for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_) {
            value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
            // Tested after each digit, so a long run cannot overflow the 64-bit value: 4294967295
            // is accepted, 4294967296 is not.
            if (value > UINT32_MAX)
                return std::nullopt;
        }
        if (pos_ == start)
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }

    // A run of unpadded Base64; the number of bytes it decodes to.
    std::optional<std::uint32_t> base64()
    {
        const auto is_b64 = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        };
        const qsizetype start = pos_;
        while (pos_ < text_.size() && is_b64(text_[pos_]))
            ++pos_;
        const qsizetype chars = pos_ - start;
        if (chars % 4 == 1 || chars / 4 * 3 > qsizetype(UINT32_MAX))
            return std::nullopt;
        // Two characters left over add one byte and three add two: 22 characters give 5 * 3 + 1 =
        // 16 bytes, 43 give 10 * 3 + 2 = 32. A single one holds only 6 bits and was refused above.
        return static_cast<std::uint32_t>(chars / 4 * 3 + (chars % 4 == 0 ? 0 : chars % 4 - 1));
    }

    bool at_end() const { return pos_ == text_.size(); }

private:
    QByteArrayView text_;
    qsizetype pos_ = 0;
};

argon2_type library_type(Variant v)
{
    switch (v) {
    case Variant::Argon2d:
        return Argon2_d;
    case Variant::Argon2i:
        return Argon2_i;
    case Variant::Argon2id:
        break;
    }
    return Argon2_id;
}

} // namespace

std::optional<EncodedParameters> parse_encoded(QByteArrayView encoded) noexcept
{
    Reader r(encoded);
    EncodedParameters p;
    // The closing $ belongs to each name, so "$argon2i$" cannot match the start of an "$argon2id$"
    // string.
    if (r.literal("$argon2id$"))
        p.variant = Variant::Argon2id;
    else if (r.literal("$argon2i$"))
        p.variant = Variant::Argon2i;
    else if (r.literal("$argon2d$"))
        p.variant = Variant::Argon2d;
    else
        return std::nullopt;

    p.version = ARGON2_VERSION_10;
    if (r.literal("v=")) {
        const auto v = r.number();
        if (!v || !r.literal("$"))
            return std::nullopt;
        p.version = *v;
    }
    std::optional<std::uint32_t> m, t, lanes, salt, tag;
    // Each assignment is tested for holding a value, not for being nonzero: m=0 parses here and is
    // turned down by within_verify_bounds().
    if (!r.literal("m=") || !(m = r.number()) || !r.literal(",t=") || !(t = r.number()) || !r.literal(",p=")
        || !(lanes = r.number()) || !r.literal("$") || !(salt = r.base64()) || !r.literal("$")
        || !(tag = r.base64()) || !r.at_end())
        return std::nullopt;
    p.m_cost_kib = *m;
    p.t_cost = *t;
    p.parallelism = *lanes;
    p.salt_len = *salt;
    p.tag_len = *tag;
    return p;
}

bool within_verify_bounds(const EncodedParameters &p) noexcept
{
    // The product allows 16 * 65536 * 3 = 3145728, so m = 1048576 (1 GiB) passes with t = 3 but
    // not with t = 4, and t = 64 needs m <= 49152.
    return (p.version == ARGON2_VERSION_10 || p.version == ARGON2_VERSION_13)
        && p.m_cost_kib >= 1 && p.m_cost_kib <= MAX_VERIFY_M_COST_KIB
        && p.t_cost >= 1 && p.t_cost <= MAX_VERIFY_T_COST
        && p.parallelism >= 1 && p.parallelism <= MAX_VERIFY_PARALLELISM
        && p.salt_len >= MIN_VERIFY_SALT_LEN && p.salt_len <= MAX_VERIFY_SALT_LEN
        && p.tag_len >= MIN_VERIFY_TAG_LEN && p.tag_len <= MAX_VERIFY_TAG_LEN
        && std::uint64_t(p.m_cost_kib) * p.t_cost <= MAX_VERIFY_COST_KIB_PASSES;
}

QString hash(const QString &password)
{
    QByteArray utf8 = password.toUtf8();
    const QByteArray salt = secure_random_bytes(SALT_LEN);
    const size_t len = argon2_encodedlen(T_COST, M_COST_KIB, PARALLELISM, SALT_LEN, TAG_LEN, Argon2_id);
    std::string encoded(len, '\0');
    const int rc = argon2id_hash_encoded(T_COST, M_COST_KIB, PARALLELISM, utf8.constData(),
                                         static_cast<size_t>(utf8.size()), salt.constData(),
                                         SALT_LEN, TAG_LEN, encoded.data(), encoded.size());
    // Comes before the result check, so the UTF-8 copy is wiped even when the failure below
    // throws.
    wipe(utf8);
    if (rc != ARGON2_OK)
        throw std::runtime_error(std::string("Argon2 hashing failed: ") + argon2_error_message(rc));
    // argon2_encodedlen() counts the terminating NUL, which must not end up in the returned text.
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

        // Bounded before libargon2 sees the string: it would allocate and
        // run whatever cost the string names.
        const std::optional<EncodedParameters> parameters = parse_encoded(text);
        if (!parameters || !within_verify_bounds(*parameters))
            return false;

        QByteArray utf8 = password.toUtf8();
        // The type has to be the one the string names, or libargon2 refuses to decode it.
        const int rc = argon2_verify(text.constData(), utf8.constData(), static_cast<size_t>(utf8.size()),
                                     library_type(parameters->variant));
        wipe(utf8);
        return rc == ARGON2_OK;
    } catch (...) {
        return false;
    }
}

} // namespace kestrune::password_hasher
