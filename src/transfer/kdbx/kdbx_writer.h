#pragma once
// Writes the in-memory model as a KDBX 4.0 file: Argon2id (or another key
// derivation), ChaCha20 or AES-256-CBC, gzip, the ChaCha20 inner stream and
// HMAC blocks; seeds, IV, salt and inner key from the system's CSPRNG.
#include "transfer/kdbx/kdbx_kdf.h"
#include "transfer/kdbx/kdbx_model.h"

#include <QByteArray>
#include <QString>

namespace kestrune::kdbx {

struct KdbxWriteOptions {
    QByteArray cipher;        // empty: ChaCha20
    KdfParameters kdf = default_export_kdf();
    KdfMonitor monitor;

    // Argon2id, 64 MiB, 2 lanes, 3 passes, a fresh salt at write time.
    static KdfParameters default_export_kdf();
};

// The Argon2id passes (at least 3) that take about target_ms here with the
// given memory and lanes: one timed pass, scaled.
std::uint64_t calibrate_argon2_passes(int target_ms, std::uint64_t memory_bytes, std::uint32_t lanes);

// The file's bytes. Throws KdbxError (WrongKey when password and key file
// are both empty, Cancelled, ...).
QByteArray write_kdbx(const KdbxDatabase &db, const QString &password, const QByteArray &key_file,
                      const KdbxWriteOptions &options = {});

// KDBX 4 around an already built inner payload (inner header and XML), for
// callers that test the reader's limits on payloads the model cannot hold.
QByteArray write_kdbx_payload(QByteArray payload, const QString &password, const QByteArray &key_file,
                              const KdbxWriteOptions &options);

} // namespace kestrune::kdbx
