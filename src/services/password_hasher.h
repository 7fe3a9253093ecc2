#pragma once
// Argon2 hashing of master passwords and PINs in libargon2's encoded form.
#include <QString>

namespace kestrune::password_hasher {

// New hashes: Argon2id, version 0x13, t=3, m=64 MiB, p=4, 16-byte salt,
// 32-byte tag (RFC 9106's second recommended setting).
inline constexpr unsigned T_COST = 3;
inline constexpr unsigned M_COST_KIB = 64 * 1024;
inline constexpr unsigned PARALLELISM = 4;
inline constexpr unsigned SALT_LEN = 16;
inline constexpr unsigned TAG_LEN = 32;

// Hash of the UTF-8 bytes of password as an encoded string; throws
// std::runtime_error on failure.
QString hash(const QString &password);

// True when password matches the encoded string. Type, version and
// parameters come from the string (argon2i/d/id, v=16 and v=19). A malformed
// string, or any other failure, is false; never throws.
bool verify(const QString &password, const QString &encoded) noexcept;

} // namespace kestrune::password_hasher
