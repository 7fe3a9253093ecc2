#pragma once
// The key derivations of KeePass files: AES-KDF (rounds of AES-256-ECB over
// the composite key) and Argon2d/Argon2id. A file names its own cost, so
// the parameters are bounded as our own stored hashes are, and the slow
// part reports progress and can be cancelled.
#include "transfer/kdbx/secret_bytes.h"
#include "transfer/kdbx/variant_dictionary.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace kestrune::kdbx {

struct KdfParameters {
    enum class Kind { AesKdf, Argon2d, Argon2id };
    Kind kind = Kind::Argon2id;
    QByteArray seed;              // AES-KDF seed or Argon2 salt
    std::uint64_t rounds = 0;     // AES-KDF rounds or Argon2 iterations
    std::uint64_t memory_bytes = 0;  // Argon2
    std::uint32_t lanes = 0;      // Argon2
    std::uint32_t version = 0x13; // Argon2
};

// Beyond these a file could freeze the program or exhaust its memory.
inline constexpr std::uint64_t MAX_AES_KDF_ROUNDS = 500'000'000;

QByteArray kdf_aes_kdf_uuid();
QByteArray kdf_argon2d_uuid();
QByteArray kdf_argon2id_uuid();

// From a KDBX 4 header's dictionary. Throws KdbxError: Unsupported for an
// unknown derivation (Argon2 secret keys and associated data included),
// Damaged for a missing or malformed item, TooLarge beyond the bounds.
KdfParameters kdf_from_dictionary(const VariantDictionary &dict);
VariantDictionary kdf_to_dictionary(const KdfParameters &params);

// Checks the bounds (and the sizes a derivation needs); throws as above.
void check_kdf_bounds(const KdfParameters &params);

// Progress (0..100) and a cancel flag the derivation polls. Argon2 runs in
// one libargon2 call: it reports 0 and 100, and a cancel made meanwhile is
// seen when it returns.
struct KdfMonitor {
    std::function<void(int)> progress;
    const std::atomic<bool> *cancel = nullptr;
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

// The 32-byte transformed key. Throws KdbxError (Cancelled, TooLarge, ...).
SecretBytes derive_transformed_key(const QByteArray &composite, const KdfParameters &params,
                                   const KdfMonitor &monitor = {});

} // namespace kestrune::kdbx
