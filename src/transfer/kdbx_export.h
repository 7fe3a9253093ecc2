#pragma once
// The KeePass export: the account's folders as nested groups and every
// credential not in the recycle bin as an entry, written as KDBX 4 under a
// password (and key file) of the user's choosing.
#include "database/transfer_records.h"
#include "transfer/exporter.h"
#include "transfer/kdbx/kdbx_model.h"
#include "transfer/kdbx/kdbx_writer.h"

namespace kestrune {
class EncryptionService;
}

namespace kestrune::transfer {

// The model of the export; exported and left_out as export_csv counts them.
kdbx::KdbxDatabase kdbx_export_database(const VaultSnapshot &vault, const EncryptionService &service, int *exported,
                                        int *left_out);

// refuse_target first, then the file (owner-only, through a temporary file).
// An empty password and key file is refused.
ExportResult write_kdbx_export(const QString &target, const QString &vault_path, const VaultSnapshot &vault,
                               const EncryptionService &service, const QString &password, const QByteArray &key_file,
                               const kdbx::KdbxWriteOptions &options);

// The export's key derivation: Argon2id, 64 MiB, 2 lanes, the passes that
// take about half a second here (at least 3).
kdbx::KdfParameters export_kdf();

} // namespace kestrune::transfer
