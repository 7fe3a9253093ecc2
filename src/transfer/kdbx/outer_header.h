#pragma once
// The unencrypted start of a KeePass file: two signatures, the format
// version, then typed fields (cipher, compression, seeds, IV, key derivation
// parameters; for 3.1 the transform seed and rounds, stream start bytes and
// inner stream) up to an end field. Every field's length is checked.
#include "transfer/kdbx/variant_dictionary.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace kestrune::kdbx {

inline constexpr std::uint32_t SIGNATURE_1 = 0x9AA2D903;
inline constexpr std::uint32_t SIGNATURE_2 = 0xB54BFB67;

// The cipher ids (UUIDs, as the bytes stored in the file).
QByteArray cipher_aes256();
QByteArray cipher_chacha20();
QByteArray cipher_twofish();

// The inner stream ids.
enum class InnerStreamId : std::uint32_t { None = 0, ArcFour = 1, Salsa20 = 2, ChaCha20 = 3 };

struct OuterHeader {
    std::uint16_t major = 4;
    std::uint16_t minor = 0;
    QByteArray cipher;                  // 16-byte UUID
    bool gzip = false;
    QByteArray master_seed;             // 32 bytes
    QByteArray encryption_iv;           // 16 (AES) or 12 (ChaCha20)
    VariantDictionary kdf_parameters;   // 4.x
    // 3.1 only
    QByteArray transform_seed;          // 32 bytes
    std::uint64_t transform_rounds = 0;
    QByteArray protected_stream_key;
    QByteArray stream_start_bytes;      // 32 bytes
    std::uint32_t inner_stream_id = 0;

    QByteArray raw;  // the header's bytes as read or written, for its hash/HMAC
};

// True when data starts with both KeePass signatures.
bool has_kdbx_signature(QByteArrayView data);

// Parses the header at the start of file (3.1 and 4.x). Throws KdbxError:
// NotKdbx without the signatures, Unsupported for other versions, Damaged
// for a missing, repeated, short or wrong-sized field.
OuterHeader parse_outer_header(QByteArrayView file);

// A KDBX 4.0 header's bytes (raw is ignored).
QByteArray serialize_outer_header(const OuterHeader &header);

} // namespace kestrune::kdbx
