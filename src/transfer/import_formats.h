#pragma once
// Pure: which password manager wrote a CSV file (from its header row), which
// column feeds which field, and how one row becomes a credential.
#include "transfer/csv.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <optional>
#include <vector>

namespace kestrune::transfer {

// The fields a column can be mapped to, in the order the views list them.
enum class Field : int { ServiceName, Username, Website, Password, Notes, Folder, Favourite, Totp, Count };
inline constexpr int FIELD_COUNT = int(Field::Count);
// "service_name", "username", "website", "password", "notes", "folder",
// "favourite", "totp".
QString field_name(Field f);

enum class Format { Bitwarden, KeePassXC, OnePassword, Chrome, Firefox, Safari, LastPass, Kestrune, Generic };
// "bitwarden", "keepassxc", "1password", "chrome", "firefox", "safari",
// "lastpass", "kestrune", "generic".
QString format_name(Format f);

// Column index per field, -1 for none.
using Mapping = std::array<int, FIELD_COUNT>;

struct Recognised {
    Format format = Format::Generic;
    Mapping mapping{};       // the format's own; for generic a guess by common names
    QStringList ignored;     // header names whose values carry nothing to keep (an icon number...)
    // The header line is exactly the Kestrune export's: its rows of type
    // "login" with an empty reprompt are read as the export writes them.
    bool export_header = false;
};

// The format whose columns the header holds (names compared
// case-insensitively, in any order). The Kestrune export writes Bitwarden's
// column set, read by the same rules; a file is reported as kestrune when
// its header line is exactly the export's and every row looks as the export
// writes it (type "login", reprompt empty), which is known once all rows
// have been read. A column called TOTP, OTPAuth, otp, login_totp,
// "One-time password" or 2FA is the one-time code in every format.
Recognised recognise(const QStringList &header, char delimiter);
Recognised recognise(const csv::Table &table);

// A mapping from the views ({field name: column index or -1}); nullopt when
// a key is unknown or an index is outside the header.
std::optional<Mapping> mapping_from_map(const QVariantMap &map, int columns);
QVariantMap mapping_to_map(const Mapping &m);

// One row as it would be stored.
struct ImportedCredential {
    QString service_name;
    QString username;
    QString email;
    QString website;
    QString password;
    QString notes;
    QStringList folder_path;  // segments, outermost first; empty for none
    bool folder_cut = false;  // the file's path went deeper than folders may nest
    bool favourite = false;
    bool recycled = false;
    QString created_at;       // "YYYY-MM-DD HH:MM:SS" local time; empty: the time of the import
    QString updated_at;
    QString totp;             // the otpauth:// line also kept in the notes (for the preview)

    ImportedCredential() = default;
    ImportedCredential(const ImportedCredential &) = default;
    ImportedCredential(ImportedCredential &&) noexcept = default;
    ImportedCredential &operator=(const ImportedCredential &) = default;
    ImportedCredential &operator=(ImportedCredential &&) noexcept = default;
    ~ImportedCredential();
};

// How the rows of a file are read: a recognised format's own rules, or the
// columns that a mapping names. Every other column with a value is kept in
// the notes as "Column: value", so nothing is dropped unseen.
struct RowReader {
    Format format = Format::Generic;
    Mapping mapping{};
    QHash<QString, int> columns;  // lowercase header name -> first column of that name
    QStringList header;
    std::vector<int> kept;        // columns that go to the notes, in header order
    int totp_column = -1;         // a one-time-code column found by its name
    bool export_header = false;
    // The column of a rule's name, looked up once per name (the rules name
    // their columns with string literals).
    int column(const char *lowercase_name) const;

private:
    mutable QHash<const void *, int> by_literal_;
};
RowReader reader_for(const QStringList &header, const Recognised &recognised, Format format, const Mapping &mapping);
// The names of the columns a reader keeps in the notes.
QStringList kept_names(const RowReader &reader);
// Lowercase header names to their first column.
QHash<QString, int> columns_by_name(const QStringList &header);

// How a row came out: a credential, nothing in it, or a row the format
// marks as not a credential (Firefox's sync-account entry).
enum class RowKind { Credential, Empty, Skipped };

struct ReadRow {
    RowKind kind = RowKind::Empty;
    ImportedCredential credential;
    bool as_exported = false;  // a row as the Kestrune export writes it
};

// The credential of one data row; Empty for a row with no name, website,
// user name, password, notes and TOTP.
ReadRow read_row(const csv::RecordView &record, const RowReader &reader);
std::optional<ImportedCredential> read_row(const csv::Table &table, int row, const RowReader &reader);

// A folder path as the files write it, "Work/Mail" (with backslash_too also
// "Work\\Mail"): its segments, outermost first, each without control
// characters and surrounding spaces; empty segments are left out.
QStringList split_folder_path(const QString &path, bool backslash_too);
// The rules every format's credential ends with, whatever it was read from:
// nullopt when it has no name, website, user name, password, notes or
// one-time code; else an empty name from the website's host (or the user
// name), and the one-time code as an otpauth:// line in the notes.
std::optional<ImportedCredential> finish_credential(ImportedCredential c);

// An address with its surrounding spaces removed; an Android app's
// "android://<hash>@<package>/" as "androidapp://<package>".
QString clean_website(const QString &website);
// The host of an address without "www." (empty when it has none); the
// package of an androidapp:// address.
QString host_of(const QString &website);
// An otpauth:// URI as it is, a bare secret as otpauth://totp/<service>?secret=<SECRET>.
QString otpauth_line(const QString &value, const QString &service);

} // namespace kestrune::transfer
