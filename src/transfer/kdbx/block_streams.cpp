/*
 * Reads and writes the checked block layers around a KeePass payload. The keyed form starts from
 * hmac_base_key, from which block_key derives a separate key for the header and for each block;
 * the hashed form needs no key. Both readers check a block before appending its data and stop at
 * an empty block, so a stream cut short throws instead of giving partial data. The writers produce
 * the layouts that the readers expect.
 */
#include "transfer/kdbx/block_streams.h"

#include "transfer/kdbx/byte_reader.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <openssl/crypto.h>

namespace kestrune::kdbx {

namespace {

// Hashes the index as 8 little-endian bytes, then the base key. Block indices count up from 0 and
// the header uses the highest 64-bit value, so their keys do not meet in practice.
QByteArray block_key(const QByteArray &base_key, std::uint64_t index)
{
    QCryptographicHash hash(QCryptographicHash::Sha512);
    QByteArray le;
    append_le<std::uint64_t>(le, index);
    hash.addData(le);
    hash.addData(base_key);
    return hash.result();
}

// The MAC covers index, size and data, so a block that was moved, resized or altered no longer
// verifies. The size is written as 32 bits, so data must stay below 2 GiB.
QByteArray block_hmac(const QByteArray &base_key, std::uint64_t index, QByteArrayView data)
{
    QByteArray key = block_key(base_key, index);
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key);
    QByteArray prefix;
    append_le<std::uint64_t>(prefix, index);
    append_le<std::int32_t>(prefix, static_cast<std::int32_t>(data.size()));
    mac.addData(prefix);
    mac.addData(data.data(), data.size());
    wipe_bytes(key);
    return mac.result();
}

// The sizes are compared first because CRYPTO_memcmp reads the same count from both sides. Its
// running time does not depend on where the bytes differ.
bool same(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size())) == 0;
}

} // namespace

SecretBytes hmac_base_key(const QByteArray &master_seed, const QByteArray &transformed_key)
{
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(master_seed);
    hash.addData(transformed_key);
    hash.addData(QByteArrayView("\x01", 1));
    return SecretBytes(hash.result());
}

QByteArray header_hmac(const QByteArray &base_key, QByteArrayView header)
{
    // Unlike a block, the header gets no index and size prefix; its index enters through the key
    // alone.
    QByteArray key = block_key(base_key, HEADER_HMAC_INDEX);
    QByteArray result = QMessageAuthenticationCode::hash(header.toByteArray(), key, QCryptographicHash::Sha256);
    wipe_bytes(key);
    return result;
}

bool first_hmac_block_verifies(QByteArrayView blocks, const QByteArray &base_key)
{
    try {
        ByteReader in(blocks);
        const QByteArrayView stored = in.take(32);
        const std::int32_t size = in.i32();
        if (size < 0)
            return false;
        return same(stored, block_hmac(base_key, 0, in.take(size)));
    } catch (const KdbxError &) {
        // A stream too short for its first block counts as not verified instead of throwing.
        return false;
    }
}

QByteArray read_hmac_blocks(QByteArrayView blocks, const QByteArray &base_key)
{
    ByteReader in(blocks, QStringLiteral("it ends before its last block"));
    QByteArray out;
    for (std::uint64_t index = 0;; ++index) {
        const QByteArrayView stored = in.take(32);
        const std::int32_t size = in.i32();
        if (size < 0)
            throw KdbxError::damagedBlock(index + 1);
        // take() rejects a size beyond the remaining bytes, so a false size cannot cause a read
        // past the end.
        const QByteArrayView data = in.take(size);
        if (!same(stored, block_hmac(base_key, index, data)))
            throw KdbxError::damagedBlock(index + 1);
        // Tested after the HMAC, so the closing block has to verify too. Bytes after it are not
        // read.
        if (size == 0)
            break;
        out.append(data);
    }
    return out;
}

QByteArray write_hmac_blocks(QByteArrayView data, const QByteArray &base_key, qsizetype block_size)
{
    QByteArray out;
    // Each block adds 36 bytes, 32 of HMAC and 4 of size. The 2 covers a partial block and the
    // closing one: 2.5 MiB in 1 MiB blocks gives 2 + 2 = 4. block_size must be above zero.
    out.reserve(data.size() + (data.size() / block_size + 2) * 36);
    std::uint64_t index = 0;
    qsizetype pos = 0;
    for (;;) {
        const QByteArrayView part = data.sliced(pos, std::min(block_size, data.size() - pos));
        out.append(block_hmac(base_key, index++, part));
        append_le<std::int32_t>(out, static_cast<std::int32_t>(part.size()));
        out.append(part);
        pos += part.size();
        if (part.isEmpty())
            break;
    }
    return out;
}

QByteArray read_hashed_blocks(QByteArrayView blocks)
{
    ByteReader in(blocks, QStringLiteral("it ends before its last block"));
    QByteArray out;
    for (std::uint32_t expected = 0;; ++expected) {
        const std::uint32_t index = in.u32();
        const QByteArrayView stored = in.take(32);
        const std::int32_t size = in.i32();
        // The hash covers the data alone, so the order of blocks is checked through the index.
        // Errors count from 1: a fault at index 2 is reported as block 3.
        if (index != expected || size < 0)
            throw KdbxError::damagedBlock(std::uint64_t{expected} + 1);
        const QByteArrayView data = in.take(size);
        if (size == 0) {
            if (stored != QByteArray(32, '\0'))
                throw KdbxError::damagedBlock(std::uint64_t{expected} + 1);
            break;
        }
        if (!same(stored, QCryptographicHash::hash(data, QCryptographicHash::Sha256)))
            throw KdbxError::damagedBlock(std::uint64_t{expected} + 1);
        out.append(data);
    }
    return out;
}

QByteArray write_hashed_blocks(QByteArrayView data, qsizetype block_size)
{
    QByteArray out;
    std::uint32_t index = 0;
    qsizetype pos = 0;
    for (;;) {
        const QByteArrayView part = data.sliced(pos, std::min(block_size, data.size() - pos));
        append_le<std::uint32_t>(out, index++);
        // The closing block carries 32 zero bytes, not the hash of no data, because
        // read_hashed_blocks accepts nothing else there. Empty input gives this block alone, 40
        // bytes in all.
        out.append(part.isEmpty() ? QByteArray(32, '\0')
                                  : QCryptographicHash::hash(part, QCryptographicHash::Sha256));
        append_le<std::int32_t>(out, static_cast<std::int32_t>(part.size()));
        out.append(part);
        pos += part.size();
        if (part.isEmpty())
            break;
    }
    return out;
}

} // namespace kestrune::kdbx
