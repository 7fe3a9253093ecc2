/*
 * Produces a key stream in 64-byte blocks and XORs it into the caller's data, so the same
 * operation encrypts and decrypts. The constructor fills the sixteen-word state, next_block turns
 * it into block_ and advances the counter, and apply uses up block_ byte by byte. The position in
 * used_ survives between calls, so pieces must be processed in the same order and with the same
 * lengths both ways, unless seek_block repositions the stream.
 */
#include "transfer/kdbx/salsa20.h"

#include "core/secure_wipe.h"

namespace kestrune::kdbx {

namespace {

std::uint32_t load32(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

constexpr std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

void quarter(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c, std::uint32_t &d)
{
    // Each line uses the word changed just before it, so the four steps cannot be reordered.
    b ^= rotl(a + d, 7);
    c ^= rotl(b + a, 9);
    d ^= rotl(c + b, 13);
    a ^= rotl(d + c, 18);
}

} // namespace

Salsa20::Salsa20(const std::uint8_t *key, const std::uint8_t *nonce)
{
    // "expand 32-byte k" on the diagonal, the key around it, then the nonce
    // and the 64-bit block counter in the middle row.
    state_[0] = 0x61707865;
    state_[5] = 0x3320646e;
    state_[10] = 0x79622d32;
    state_[15] = 0x6b206574;
    for (int i = 0; i < 4; ++i) {
        state_[1 + i] = load32(key + 4 * i);
        state_[11 + i] = load32(key + 16 + 4 * i);
    }
    state_[6] = load32(nonce);
    state_[7] = load32(nonce + 4);
    state_[8] = 0;
    state_[9] = 0;
}

Salsa20::~Salsa20()
{
    secure_wipe(state_.data(), sizeof(state_));
    secure_wipe(block_.data(), sizeof(block_));
}

void Salsa20::seek_block(std::uint64_t block)
{
    state_[8] = static_cast<std::uint32_t>(block);
    state_[9] = static_cast<std::uint32_t>(block >> 32);
    // 64 marks block_ as used up, so the next apply generates the new block instead of using
    // leftover bytes.
    used_ = 64;
}

void Salsa20::next_block()
{
    // The rounds work on a copy because the untouched state is added back afterwards; without that
    // addition the rounds could be run backwards.
    std::array<std::uint32_t, 16> x = state_;
    for (int i = 0; i < 10; ++i) {
        // Column round, then row round.
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[5], x[9], x[13], x[1]);
        quarter(x[10], x[14], x[2], x[6]);
        quarter(x[15], x[3], x[7], x[11]);
        quarter(x[0], x[1], x[2], x[3]);
        quarter(x[5], x[6], x[7], x[4]);
        quarter(x[10], x[11], x[8], x[9]);
        quarter(x[15], x[12], x[13], x[14]);
    }
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint32_t v = x[i] + state_[i];
        block_[4 * i] = static_cast<std::uint8_t>(v);
        block_[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        block_[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        block_[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    secure_wipe(x.data(), sizeof(x));
    // The counter spans two words: when the low one wraps from 0xFFFFFFFF to 0, the high one takes
    // the carry.
    if (++state_[8] == 0)
        ++state_[9];
    used_ = 0;
}

void Salsa20::apply(std::uint8_t *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // From a fresh stream, 100 bytes take all of block 0 and 36 bytes of block 1, leaving
        // used_ at 36.
        if (used_ == 64)
            next_block();
        data[i] ^= block_[used_++];
    }
}

} // namespace kestrune::kdbx
