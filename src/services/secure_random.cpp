#include "services/secure_random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace kestrune {

QByteArray secure_random_bytes(int n)
{
    if (n < 0)
        throw std::invalid_argument("negative byte count");
    QByteArray out(n, Qt::Uninitialized);
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1) {
        ERR_clear_error();
        throw std::runtime_error("random source failed");
    }
    return out;
}

std::uint32_t secure_random_index(std::uint32_t bound)
{
    if (bound == 0)
        throw std::invalid_argument("bound must be positive");
    // 2^32 mod bound: the draws below it would make the low results more
    // likely than the others, so they are drawn again.
    const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
    for (;;) {
        std::uint32_t r = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char *>(&r), sizeof r) != 1) {
            ERR_clear_error();
            throw std::runtime_error("random source failed");
        }
        if (r >= threshold)
            return r % bound;
    }
}

} // namespace kestrune
