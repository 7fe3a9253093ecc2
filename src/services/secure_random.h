#pragma once
// Cryptographically secure randomness from OpenSSL's RAND_bytes.
#include <QByteArray>
#include <cstdint>

namespace kestrune {

// n random bytes; throws std::runtime_error when the source fails.
QByteArray secure_random_bytes(int n);

// A uniformly distributed integer in [0, bound) by rejection sampling
// (no modulo bias). bound must be > 0.
std::uint32_t secure_random_index(std::uint32_t bound);

} // namespace kestrune
