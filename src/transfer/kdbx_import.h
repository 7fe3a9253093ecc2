#pragma once
// What a KeePass database becomes in the vault: each entry a credential,
// its groups the folder path below the root, the recycle bin's entries
// recycled. Custom strings become "Name: value" lines in the notes; older
// versions and attachments are counted.
#include "transfer/import_formats.h"
#include "transfer/kdbx/kdbx_model.h"

#include <optional>
#include <vector>

namespace kestrune::transfer {

struct KdbxRecords {
    // One per entry, in document order; nullopt for an empty entry.
    std::vector<std::optional<ImportedCredential>> credentials;
    int history = 0;      // older versions of the entries
    int attachments = 0;  // attachments of the entries
};

KdbxRecords kdbx_records(const kdbx::KdbxDatabase &db);

} // namespace kestrune::transfer
