#pragma once
// The plan of an import: which rows of a file become credentials, which are
// empty or duplicates, and which folders have to be created; then the batch
// that storage stores in one transaction.
#include "database/transfer_records.h"
#include "transfer/csv.h"
#include "transfer/import_formats.h"
#include "transfer/kdbx/kdbx_kdf.h"
#include "transfer/kdbx_import.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace kestrune {
class EncryptionService;
}

namespace kestrune::transfer {

// A file read, recognised and given the reader its rows are read with.
struct ImportSource {
    bool ok = false;
    QString error;
    csv::Table table;
    Recognised recognised;
    RowReader reader;
    Format format = Format::Generic;  // how the rows are read: a format's own rules, or generic
    // A KeePass file: its entries already read ("kdbx3" or "kdbx4").
    std::optional<KdbxRecords> kdbx;
    QString kdbx_format;
};

// A path or a file:// URL as a local path.
QString local_path(const QString &file);

// Reads and recognises the file. With a non-empty mapping the rows are read
// as generic with it, unless it is the recognised format's own mapping. A
// generic header without a mapping, or a mapping that names no field or a
// column the file lacks, is refused naming the header line.
// A KeePass file is recognised by its signature whatever its name, and
// opened with options' "password" and "key_file" (a path); its KDF reports
// to monitor.
ImportSource open_source(const QString &file, const QVariantMap &mapping = {}, bool need_mapping = false,
                         const QVariantMap &options = {}, const kdbx::KdfMonitor &monitor = {});

// The name of the source's format as the bridge reports it.
QString source_format_name(const ImportSource &source);

struct Plan {
    int rows = 0;
    int empty = 0;
    int skipped = 0;  // rows the format marks as no credential
    int duplicates = 0;
    int too_deep = 0;  // accepted rows placed at the folder depth bound
    std::vector<ImportedCredential> accepted;
    // Where each accepted credential goes: an existing folder id (> 0), a
    // new folder (its index in new_folders), or neither.
    std::vector<qint64> folder_ids;
    std::vector<int> folder_new;
    std::vector<NewFolder> new_folders;
    // Up to five rows as read (duplicates included, without the password).
    QVariantList sample;
};

// service decrypts the vault's passwords of the credentials whose name, user
// name and website match a row's (the only ones that can be duplicates).
Plan make_plan(const ImportSource &source, const VaultSnapshot &vault, const EncryptionService &service);

// Whether two snapshots hold the same for a plan: the credentials' names,
// user names, websites and password tokens, and the folders.
bool same_for_planning(const VaultSnapshot &a, const VaultSnapshot &b);

// The plan's credentials with their password and notes encrypted.
ImportBatch make_batch(const Plan &plan, const EncryptionService &service);

} // namespace kestrune::transfer
