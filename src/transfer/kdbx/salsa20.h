#pragma once
// Salsa20/20 with a 256-bit key and a 64-bit nonce, as D. J. Bernstein
// published the cipher; KDBX 3.1 files protect their
// passwords in the XML with its key stream. OpenSSL has no Salsa20.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrune::kdbx {

class Salsa20 {
public:
    // key: 32 bytes; nonce: 8 bytes. The block counter starts at 0.
    Salsa20(const std::uint8_t *key, const std::uint8_t *nonce);
    ~Salsa20();
    Salsa20(const Salsa20 &) = delete;
    Salsa20 &operator=(const Salsa20 &) = delete;

    // XORs the next n bytes of the key stream into data.
    void apply(std::uint8_t *data, std::size_t n);

    // Moves the stream to the start of the given 64-byte block.
    void seek_block(std::uint64_t block);

private:
    void next_block();

    std::array<std::uint32_t, 16> state_{};
    std::array<std::uint8_t, 64> block_{};
    std::size_t used_ = 64;
};

} // namespace kestrune::kdbx
