#pragma once
// Wiping memory that held a secret. explicit_bzero is memset that the
// compiler may not drop as a dead store; unlike OPENSSL_cleanse's byte loop
// it runs at memset's speed, which matters where every credential of a
// listing is wiped.
#include <cstddef>
#include <cstring>

namespace kestrune {

inline void secure_wipe(void *data, std::size_t size)
{
    if (data && size > 0)
        explicit_bzero(data, size);
}

} // namespace kestrune
