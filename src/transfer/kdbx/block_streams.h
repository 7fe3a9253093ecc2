#pragma once
// The integrity layers around a KeePass payload. KDBX 4: the header's
// SHA-256 and HMAC-SHA256, then blocks each with its own HMAC (keyed by the
// block's index). KDBX 3.1: blocks each with its SHA-256.
#include "transfer/kdbx/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace kestrune::kdbx {

// The index of the header's HMAC key.
inline constexpr std::uint64_t HEADER_HMAC_INDEX = ~std::uint64_t{0};
inline constexpr qsizetype HMAC_BLOCK_SIZE = 1024 * 1024;

// SHA-512(master seed || transformed key || 0x01).
SecretBytes hmac_base_key(const QByteArray &master_seed, const QByteArray &transformed_key);

// HMAC-SHA256 of the header under the key of HEADER_HMAC_INDEX.
QByteArray header_hmac(const QByteArray &base_key, QByteArrayView header);

// True when the first block's HMAC holds under base_key: tells a file
// whose header HMAC alone is damaged from a wrong key.
bool first_hmac_block_verifies(QByteArrayView blocks, const QByteArray &base_key);

// The blocks' joined data; throws KdbxError::damagedBlock for a block whose
// HMAC fails, Damaged when the stream ends without its final empty block.
QByteArray read_hmac_blocks(QByteArrayView blocks, const QByteArray &base_key);
QByteArray write_hmac_blocks(QByteArrayView data, const QByteArray &base_key,
                             qsizetype block_size = HMAC_BLOCK_SIZE);

// KDBX 3.1: index, SHA-256, size, data; ends with an empty block whose hash
// is all zero. Throws as read_hmac_blocks.
QByteArray read_hashed_blocks(QByteArrayView blocks);
QByteArray write_hashed_blocks(QByteArrayView data, qsizetype block_size = HMAC_BLOCK_SIZE);

} // namespace kestrune::kdbx
