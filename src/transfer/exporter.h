#pragma once
// The CSV export: every credential of an account that is not in the recycle
// bin, in Bitwarden's column set, decrypted only while its line is written.
#include "database/transfer_records.h"

#include <QByteArray>
#include <QDate>
#include <QString>

namespace kestrune {
class EncryptionService;
}

namespace kestrune::transfer {

// The header the export writes (and the kestrune import format reads).
inline constexpr const char *EXPORT_HEADER_LINE =
    "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp";

struct ExportResult {
    bool ok = false;
    QString error;   // why nothing was written, or how many were left out
    int exported = 0;
    int left_out = 0;  // credentials whose password or notes did not decrypt
};

// Why a target may not be written, or an empty text: no path, a folder, a
// symlink, a missing folder, the vault file itself (by path or by inode),
// its journal, or anything inside the vault's backups folder.
QString refuse_target(const QString &target, const QString &vault_path);

// Writes bytes to target through a temporary file in the same folder,
// owner-only (0600) before the first byte, renamed into place; the error, or
// an empty text.
QString write_private_file(const QString &target, const QByteArray &bytes);

// The first line of the notes that is an otpauth:// URI (empty when none).
QByteArrayView first_otpauth_line_of(QByteArrayView notes);

// The CSV text of the export (UTF-8 without BOM, LF line ends); the caller
// wipes it. Counts go to exported and left_out.
QByteArray export_csv(const VaultSnapshot &vault, const EncryptionService &service, int *exported, int *left_out);

// Writes export_csv to target owner-only (0600) through a temporary file in
// the same folder, renamed into place, after refuse_target has passed.
ExportResult write_export(const QString &target, const QString &vault_path, const VaultSnapshot &vault,
                          const EncryptionService &service);

// The name an export starts with in the save dialog:
// kestrune-export-YYYY-MM-DD.csv for the given day.
QString suggested_export_name(const QDate &day);

} // namespace kestrune::transfer
