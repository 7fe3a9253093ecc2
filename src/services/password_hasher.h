#pragma once
// Argon2 hashing of master passwords and PINs in libargon2's encoded form.
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrune::password_hasher {

// New hashes: Argon2id, version 0x13, t=3, m=64 MiB, p=4, 16-byte salt,
// 32-byte tag (RFC 9106's second recommended setting).
inline constexpr unsigned T_COST = 3;
inline constexpr unsigned M_COST_KIB = 64 * 1024;
inline constexpr unsigned PARALLELISM = 4;
inline constexpr unsigned SALT_LEN = 16;
inline constexpr unsigned TAG_LEN = 32;

// What verification accepts from a stored string. A hash read from the vault
// file names its own cost; beyond these it could freeze the program or
// exhaust its memory, so it is malformed instead. Every common library's
// interactive and moderate defaults lie inside.
inline constexpr std::uint32_t MAX_VERIFY_M_COST_KIB = 1024 * 1024; // 1 GiB
inline constexpr std::uint32_t MAX_VERIFY_T_COST = 64;
inline constexpr std::uint32_t MAX_VERIFY_PARALLELISM = 64;
inline constexpr std::uint32_t MIN_VERIFY_SALT_LEN = 8, MAX_VERIFY_SALT_LEN = 64;
inline constexpr std::uint32_t MIN_VERIFY_TAG_LEN = 4, MAX_VERIFY_TAG_LEN = 64;
// Each bound alone still allows m = 1 GiB with t = 64 (about two minutes
// and a gibibyte per attempt), so the work as a whole is bounded too:
// memory times passes at most 16 times that of the hashes this program makes.
inline constexpr std::uint64_t MAX_VERIFY_COST_KIB_PASSES = 16ull * M_COST_KIB * T_COST;

enum class Variant { Argon2d, Argon2i, Argon2id };

// The fields of an encoded string "$argon2<v>$[v=<n>$]m=<n>,t=<n>,p=<n>$<salt>$<tag>"
// (salt and tag in unpadded Base64). A string without "v=" is version 16.
struct EncodedParameters {
    Variant variant = Variant::Argon2id;
    std::uint32_t version = 0;
    std::uint32_t m_cost_kib = 0;
    std::uint32_t t_cost = 0;
    std::uint32_t parallelism = 0;
    std::uint32_t salt_len = 0;  // decoded bytes
    std::uint32_t tag_len = 0;   // decoded bytes
};

// The fields of encoded, or nullopt when it is not of that form (numbers
// that overflow 32 bits included). Reads only; runs no hash.
std::optional<EncodedParameters> parse_encoded(QByteArrayView encoded) noexcept;

// True when every field lies inside the verification bounds above, memory
// times passes included (and the version is 16 or 19).
bool within_verify_bounds(const EncodedParameters &parameters) noexcept;

// Hash of the UTF-8 bytes of password as an encoded string; throws
// std::runtime_error on failure.
QString hash(const QString &password);

// True when password matches the encoded string. Type, version and
// parameters come from the string (argon2i/d/id, v=16 and v=19), which must
// parse and lie inside the verification bounds before libargon2 sees it. A
// malformed string, or any other failure, is false; never throws.
bool verify(const QString &password, const QString &encoded) noexcept;

} // namespace kestrune::password_hasher
