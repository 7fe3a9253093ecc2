// Importing a Bitwarden-format file through the bridge, and exporting the
// vault to CSV; each beside its floor: the same rows parsed by a plain loop,
// encrypted by the floor Fernet and inserted with raw sqlite3; the floor
// decrypt of the same fields plus writing the bytes.
#include "bench_common.h"
#include "bridge_fixture.h"
#include "database/db_manager.h"
#include "fixture.h"
#include "floor_crypto.h"
#include "services/encryption_service.h"
#include "transfer/csv.h"
#include "transfer/exporter.h"
#include "transfer/kdbx/block_streams.h"
#include "transfer/kdbx/gzip_codec.h"
#include "transfer/kdbx/inner_header.h"
#include "transfer/kdbx/inner_stream.h"
#include "transfer/kdbx/kdbx_writer.h"
#include "transfer/kdbx/outer_header.h"
#include "transfer/kdbx/payload_cipher.h"
#include "transfer/kdbx_export.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <argon2.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

// Shared by the CSV and the KDBX import file, so both formats carry the same generated
// credentials.
constexpr std::uint32_t kImportSeed = 777001;

// The import file of n rows: nested folders ("Work/Team 3"), a favourite in
// ten, notes for half, a TOTP secret in ten; passwords differ from the vault's.
const std::string &import_file(int n)
{
    // One file per row count, written on first use and reused for the rest of the process. The
    // returned reference stays valid because std::map does not move its nodes when others are
    // added.
    static std::map<int, std::string> files;
    auto it = files.find(n);
    if (it != files.end())
        return it->second;
    QByteArray out = "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n";
    for (int i = 0; i < n; ++i) {
        const QVariantMap c = credential_fields(i, kImportSeed);
        const QString top = c.value(QStringLiteral("folder")).toString();
        // A row without a folder gets an empty cell. Otherwise the row number picks one of four
        // subfolders: row 7 in "Work" becomes "Work/Team 3", since 7 % 4 is 3.
        const QByteArray folder = top == QLatin1String("No Folder")
                                      ? QByteArray()
                                      : (top + QStringLiteral("/Team %1").arg(i % 4)).toUtf8();
        const QByteArray name = c.value(QStringLiteral("service_name")).toString().toUtf8();
        const QByteArray notes = c.value(QStringLiteral("notes")).toString().toUtf8();
        // The header has no email column, so the address travels in the fields column as a "name:
        // value" line.
        const QByteArray email = "email: " + c.value(QStringLiteral("email")).toString().toUtf8();
        const QByteArray uri = c.value(QStringLiteral("website")).toString().toUtf8();
        const QByteArray user = c.value(QStringLiteral("username")).toString().toUtf8();
        const QByteArray pw = c.value(QStringLiteral("password")).toString().toUtf8();
        // The cells must keep the order of the eleven header names, because BM_ImportFloor picks
        // them by index: 0 is the folder, 4 the notes, 9 the password.
        kestrune::csv::append_row(out, {folder, c.value(QStringLiteral("favourite")).toBool() ? "1" : "", "login", name,
                                        notes, email, "0", uri, user, pw, i % 10 == 0 ? "JBSWY3DPEHPK3PXP" : ""});
    }
    const std::string path = bench_root() + "/import-" + std::to_string(n) + ".csv";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can open the path.
    std::ofstream(path, std::ios::binary).write(out.constData(), out.size());
    return files.emplace(n, path).first->second;
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string.
std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Gives the high-water mark that drop_above later cuts back to. An empty table gives 0 through
// COALESCE, so everything added afterwards counts as new.
long long max_id(const std::string &path, const char *table)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *st = nullptr;
    // A table name cannot be a bound parameter, so it is joined into the text; callers pass
    // literals.
    const std::string sql = std::string("SELECT COALESCE(MAX(id), 0) FROM ") + table;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    long long id = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return id;
}

// Puts the vault back as it was before an import (not timed).
void drop_above(const std::string &path, long long credential, long long folder)
{
    // This relies on new rows getting ids above the earlier maximum. With a mark of 200, rows 201
    // and up go and row 200 stays.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *st = nullptr;
    // Credentials go before folders, because imported credentials refer to imported folders
    // through folder_id.
    sqlite3_prepare_v2(db, "DELETE FROM credentials WHERE id > ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, credential);
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "DELETE FROM folders WHERE id > ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, folder);
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Here n is the number of rows in the file. The vault that receives them is the process vault, and
// the work goes through the bridge as a user's import would.
void BM_ImportCsv(benchmark::State &state)
{
    const int n = int(state.range(0));
    const char *why = nullptr;
    // When no bridge comes back, why carries the reason, which becomes the benchmark's error text.
    kestrune::MainController *b = unlocked_bridge(&why);
    if (!b) {
        state.SkipWithError(why);
        return;
    }
    const Fixture &f = fixture(config().process_vault);
    const QString file = QString::fromStdString(import_file(n));
    // Both marks are taken before the first import, so each pass can be undone to the same
    // starting point.
    const long long last_credential = max_id(f.path, "credentials");
    const long long last_folder = max_id(f.path, "folders");
    const QString any_id = b->filteredCredentials().front().toMap().value(QStringLiteral("id")).toString();
    for (auto _ : state) {
        // The timed part is this call alone; the check and the clean-up below run with the timer
        // paused.
        const QVariantMap r = b->importCredentials(file, QVariantMap());
        state.PauseTiming();
        // The import's result names a backup file. Removing it after each pass keeps backups from
        // piling up in the run's folder.
        QFile::remove(r.value(QStringLiteral("backup")).toString());
        drop_above(f.path, last_credential, last_folder);
        b->updateCredential(QVariantMap{{QStringLiteral("id"), any_id}});  // reload: the vault as it was
        // Success needs both the ok flag and the full count, so a partial import is not reported
        // as a fast one.
        const bool ok = r.value(QStringLiteral("ok")).toBool() && r.value(QStringLiteral("imported")).toInt() == n;
        state.ResumeTiming();
        if (!ok) {
            // Static, so the text outlives this block and the pointer passed to SkipWithError
            // stays valid after the function returns.
            static std::string message;
            message = "the import stored " + r.value(QStringLiteral("imported")).toString().toStdString() + " of "
                + std::to_string(n) + " rows: " + r.value(QStringLiteral("error")).toString().toStdString();
            state.SkipWithError(message.c_str());
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// A plain CSV split: quoted fields with doubled quotes, nothing checked.
std::vector<std::vector<std::string>> plain_parse(const std::string &text)
{
    // A state machine over single characters: quoted tells whether commas and newlines are data or
    // separators. The text "a ""b""",c gives the two fields a "b" and c.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, two quotes in a row stand for one. The extra increment skips the
            // second, which would otherwise be taken as the closing quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string is valid but its content is unspecified; clear() makes it surely
            // empty for the next field. The same holds for the row below.
            field.clear();
        } else if (c == '\n') {
            // A row is stored when its newline is met, so the input has to end with one for its
            // last row to be returned.
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// The lower bound for BM_ImportCsv: read, split, encrypt and insert the same file with as little
// else as possible.
void BM_ImportFloor(benchmark::State &state)
{
    const int n = int(state.range(0));
    const Fixture &f = fixture(config().process_vault);
    // Built once outside the loop, so the key derivation is not part of the timing.
    const FloorFernet fernet(floor_key(f).data());
    const std::string file = import_file(n);
    // A copy of the vault of the same size to insert into.
    const std::string path = bench_root() + "/import-floor.db";
    // Inserting into a copy leaves the shared fixture, which other benchmarks use, untouched.
    // Google Benchmark may call this function several times, so an earlier copy is overwritten.
    std::filesystem::copy_file(f.path, path, std::filesystem::copy_options::overwrite_existing);
    // The marks come from the copy, since that is the file drop_above trims after each pass.
    const long long last_credential = max_id(path, "credentials");
    const long long last_folder = max_id(path, "folders");
    // Reused for all rows, so the loop allocates for tokens just when one outgrows its buffer.
    std::vector<char> pw_token(4096), notes_token(4096);
    for (auto _ : state) {
        // Reading and splitting the file are inside the timing, as they are part of what an import
        // has to do.
        const std::vector<std::vector<std::string>> rows = plain_parse(read_all(file));
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        exec(db, "PRAGMA foreign_keys = ON");
        // One transaction covers all inserts, so SQLite commits once rather than once per row.
        // IMMEDIATE takes the write lock here instead of at the first insert.
        exec(db, "BEGIN IMMEDIATE");
        sqlite3_stmt *folder = nullptr, *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO folders (name, parent_id, user_id) VALUES (?, ?, ?)", -1, &folder, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO credentials (service_name, username, email, website, folder_id, user_id, "
                           "is_favourite, password_blob, notes_blob) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &ins, nullptr);
        // Rebuilt in each pass, because drop_above deletes the folders and ids kept from the last
        // pass would point at nothing.
        std::map<std::string, long long> folders;  // path -> id
        std::size_t stored = 0;
        // Row 0 is the header.
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const std::vector<std::string> &c = rows[r];
            // A short row is neither read nor counted, so it shows up in the comparison of stored
            // with n after the commit.
            if (c.size() < 11)
                continue;
            long long folder_id = 0;
            std::size_t start = 0;
            // Walks the path one part at a time, with folder_id as the parent so far. For
            // "Work/Team 3" the first turn looks up "Work", the second "Work/Team 3" with Work's
            // id as its parent. An empty cell skips the loop and leaves 0.
            while (start < c[0].size()) {
                std::size_t end = c[0].find('/', start);
                if (end == std::string::npos)
                    end = c[0].size();
                // The key is the path from its start, not the last part, so "Work/Team 3" and
                // another folder's "Team 3" remain two folders.
                const std::string key = c[0].substr(0, end);
                auto it = folders.find(key);
                if (it == folders.end()) {
                    // Binds just the part between the slashes. SQLITE_STATIC makes no copy, which
                    // is fine because rows outlives the step.
                    sqlite3_bind_text(folder, 1, c[0].data() + start, int(end - start), SQLITE_STATIC);
                    // 0 means no parent yet, and is stored as NULL so that the folder is a
                    // top-level one.
                    if (folder_id)
                        sqlite3_bind_int64(folder, 2, folder_id);
                    else
                        sqlite3_bind_null(folder, 2);
                    sqlite3_bind_int64(folder, 3, f.user_id);
                    sqlite3_step(folder);
                    sqlite3_reset(folder);
                    // The new id has to be read before another insert on this connection changes
                    // it.
                    it = folders.emplace(key, sqlite3_last_insert_rowid(db)).first;
                }
                folder_id = it->second;
                // Steps over the slash. After the last part, end is the cell's size, so start
                // passes it and the loop ends.
                start = end + 1;
            }
            const std::string &pw = c[9], &notes = c[4];
            // encrypt writes into memory the caller provides, so the buffer must hold the whole
            // token first. It grows and is never shrunk.
            if (pw_token.size() < FloorFernet::token_text_length(pw.size()))
                pw_token.resize(FloorFernet::token_text_length(pw.size()));
            if (notes_token.size() < FloorFernet::token_text_length(notes.size()))
                notes_token.resize(FloorFernet::token_text_length(notes.size()));
            // An empty password is not encrypted. Its length of 0 stores an empty blob, where
            // encrypting it would store a token.
            const std::size_t pw_len =
                pw.empty() ? 0 : fernet.encrypt(reinterpret_cast<const unsigned char *>(pw.data()), pw.size(), pw_token.data());
            const std::size_t notes_len = notes.empty() ? 0
                                                        : fernet.encrypt(reinterpret_cast<const unsigned char *>(notes.data()),
                                                                         notes.size(), notes_token.data());
            sqlite3_bind_text(ins, 1, c[3].data(), int(c[3].size()), SQLITE_STATIC);
            sqlite3_bind_text(ins, 2, c[8].data(), int(c[8].size()), SQLITE_STATIC);
            sqlite3_bind_text(ins, 3, c[5].data(), int(c[5].size()), SQLITE_STATIC);
            sqlite3_bind_text(ins, 4, c[7].data(), int(c[7].size()), SQLITE_STATIC);
            // A credential outside any folder gets NULL rather than a reference to folder 0.
            if (folder_id)
                sqlite3_bind_int64(ins, 5, folder_id);
            else
                sqlite3_bind_null(ins, 5);
            sqlite3_bind_int64(ins, 6, f.user_id);
            sqlite3_bind_int(ins, 7, c[1] == "1" ? 1 : 0);
            // The token buffers are bound without a copy, so they must stay unchanged until the
            // step has run; the next row overwrites them after that.
            sqlite3_bind_blob(ins, 8, pw_token.data(), int(pw_len), SQLITE_STATIC);
            sqlite3_bind_blob(ins, 9, notes_token.data(), int(notes_len), SQLITE_STATIC);
            sqlite3_step(ins);
            // Makes the statement ready to run again. Bindings survive a reset, but all nine are
            // set anew for the next row.
            sqlite3_reset(ins);
            ++stored;
        }
        // sqlite3_close refuses a connection that still has open statements, so both are finalized
        // first.
        sqlite3_finalize(folder);
        sqlite3_finalize(ins);
        // The commit is timed, since writing the rows out is part of an import's cost.
        exec(db, "COMMIT");
        sqlite3_close(db);
        // Trimming the copy is not part of an import, so the timer is stopped for it.
        state.PauseTiming();
        drop_above(path, last_credential, last_folder);
        state.ResumeTiming();
        if (stored != std::size_t(n)) {
            state.SkipWithError("the floor did not store every row");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The number of credentials an export should hold: the fixture's n rows less those that
// goes_to_recycle_bin picks.
int listed_count(int n)
{
    int listed = 0;
    for (int i = 0; i < n; ++i)
        listed += goes_to_recycle_bin(i) ? 0 : 1;
    return listed;
}

// Unlike the imports, n is the size of the vault that is read here. The vault is not changed, so
// no clean-up follows a pass.
void BM_ExportCsv(benchmark::State &state)
{
    const int n = int(state.range(0));
    const Fixture &f = fixture(n);
    // Has to come before get_encryption_service below, whose result is dereferenced in the loop.
    ensure_current_service();
    kestrune::DatabaseManager db(QString::fromStdString(f.path));
    const QString target = QString::fromStdString(bench_root() + "/export.csv");
    const kestrune::EncryptionService *service = kestrune::get_encryption_service();
    const int expected = listed_count(n);
    for (auto _ : state) {
        // The snapshot is taken inside the call, so reading the vault is timed together with
        // decrypting and writing.
        const kestrune::transfer::ExportResult r = kestrune::transfer::write_export(
            target, QString::fromStdString(f.path), db.get_transfer_snapshot(f.user_id), *service);
        // Compared with the listed count and not with n, because credentials in the recycle bin
        // are left out of the export.
        if (!r.ok || r.exported != expected) {
            static std::string message;
            message = "the export wrote " + std::to_string(r.exported) + " of " + std::to_string(expected)
                + " credentials: " + r.error.toStdString();
            state.SkipWithError(message.c_str());
            break;
        }
    }
    // The rate is per vault row, recycle bin included. The export floors count the same way, so
    // the rates can be compared.
    state.SetItemsProcessed(state.iterations() * n);
}

// Quotes a cell when it holds a comma, a quote or a line break, and doubles the quotes inside: a"b
// is written as "a""b". A NULL column arrives with length 0 and leaves an empty cell.
void append_field(std::string &out, const char *p, int len)
{
    bool quote = false;
    // Stops at the first character that needs quoting; most of the work for a plain cell is this
    // scan and one append.
    for (int i = 0; i < len && !quote; ++i)
        quote = p[i] == ',' || p[i] == '"' || p[i] == '\n' || p[i] == '\r';
    if (!quote) {
        out.append(p, std::size_t(len));
        return;
    }
    out += '"';
    for (int i = 0; i < len; ++i) {
        if (p[i] == '"')
            out += '"';
        out += p[i];
    }
    out += '"';
}

// The lower bound for BM_ExportCsv: one query, the decrypts, and a single string written out at
// the end.
void BM_ExportFloor(benchmark::State &state)
{
    const int n = int(state.range(0));
    const Fixture &f = fixture(n);
    const FloorFernet fernet(floor_key(f).data());
    const std::string target = bench_root() + "/export-floor.csv";
    std::vector<unsigned char> scratch(8192), pw(8192), notes(8192);
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(f.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        exec(db, "PRAGMA foreign_keys = ON");
        // The read transaction gives the whole scan one consistent view of the vault.
        exec(db, "BEGIN");
        sqlite3_stmt *st = nullptr;
        // The LEFT JOIN keeps credentials without a folder, whose name is then NULL. The
        // is_deleted test leaves out the recycle bin, as the real export does.
        sqlite3_prepare_v2(db,
                           "SELECT f.name, c.is_favourite, c.service_name, c.notes_blob, c.email, c.website, "
                           "c.username, c.password_blob FROM credentials c LEFT JOIN folders f ON f.id = c.folder_id "
                           "WHERE c.user_id = ? AND c.is_deleted = 0 ORDER BY c.id",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, f.user_id);
        std::string out = "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n";
        // Reserves 400 bytes a row, 80000 for 200 rows, so that the string seldom has to grow and
        // copy itself while rows are added.
        out.reserve(std::size_t(n) * 400);
        auto text = [&](int col) {
            append_field(out, reinterpret_cast<const char *>(sqlite3_column_text(st, col)), sqlite3_column_bytes(st, col));
        };
        // Decrypts one token column into plain and returns the length of the text. NULL and empty
        // columns give 0 without calling decrypt.
        auto open = [&](int col, std::vector<unsigned char> &plain) -> int {
            const int len = sqlite3_column_bytes(st, col);
            if (len <= 0)
                return 0;
            if (std::size_t(len) > scratch.size()) {
                scratch.resize(std::size_t(len));
                plain.resize(std::size_t(len));
            }
            return int(fernet.decrypt(static_cast<const char *>(sqlite3_column_blob(st, col)), std::size_t(len),
                                      scratch.data(), plain.data()));
        };
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Notes and password have a buffer each, because both are opened before either is
            // written.
            const int notes_len = open(3, notes);
            const int pw_len = open(7, pw);
            text(0);
            // The leading comma ends the folder cell; the favourite and type cells follow, and the
            // last comma opens the name.
            out += sqlite3_column_int(st, 1) ? ",1,login," : ",,login,";
            text(2);
            out += ',';
            append_field(out, reinterpret_cast<const char *>(notes.data()), notes_len);
            // Ends the notes cell and starts the fields cell, in the same "email: " form as
            // import_file writes.
            out += ",email: ";
            text(4);
            // The first comma ends the fields cell and the second ends an empty reprompt cell, so
            // the website lands under login_uri.
            out += ",,";
            text(5);
            out += ',';
            text(6);
            out += ',';
            append_field(out, reinterpret_cast<const char *>(pw.data()), pw_len);
            // Leaves login_totp empty and ends the row.
            out += ",\n";
        }
        sqlite3_finalize(st);
        exec(db, "COMMIT");
        sqlite3_close(db);
        // Written as QSaveFile writes: a temporary file, synced, renamed into place.
        const std::string tmp = target + ".tmp";
        // Mode 0600 keeps the file, which holds passwords in plain text, readable by its owner
        // alone. O_TRUNC clears what an interrupted pass may have left.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The tests run left to right and stop at the first failure, so write and fsync are not
        // called without a valid descriptor. A short write counts as a failure too.
        if (fd < 0 || ::write(fd, out.data(), out.size()) != ssize_t(out.size()) || ::fsync(fd) != 0) {
            if (fd >= 0)
                ::close(fd);
            state.SkipWithError("the floor could not write its file");
            break;
        }
        ::close(fd);
        std::rename(tmp.c_str(), target.c_str());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// ---- KeePass: the same rows as the CSV import, as a KDBX 4 file with a
// cheap key derivation (the derivation has its own benchmark).

const QString kKdbxPassword = QStringLiteral("bench kdbx password");

// 1024 * 1024 bytes is 1 MiB, with one round and one lane. Both the import file and the export use
// these settings, so the derivation adds little to either timing.
kestrune::kdbx::KdbxWriteOptions cheap_kdbx()
{
    kestrune::kdbx::KdbxWriteOptions o;
    o.kdf.memory_bytes = 1024 * 1024;
    o.kdf.rounds = 1;
    o.kdf.lanes = 1;
    return o;
}

// Builds the database in memory and writes it once per row count, cached like import_file. The
// groups are one level deep, without the CSV's "Team" subfolders.
const std::string &kdbx_import_file(int n)
{
    using namespace kestrune::kdbx;
    static std::map<int, std::string> files;
    auto it = files.find(n);
    if (it != files.end())
        return it->second;
    KdbxDatabase db;
    db.root.uuid = QUuid::createUuid();
    db.root.name = QStringLiteral("Root");
    // Holds positions and not pointers, because appending to db.root.groups can move the groups
    // already there.
    std::map<QString, qsizetype> groups;
    for (int i = 0; i < n; ++i) {
        const QVariantMap c = credential_fields(i, kImportSeed);
        const QString top = c.value(QStringLiteral("folder")).toString();
        // Entries without a folder go straight into the root group.
        KdbxGroup *g = &db.root;
        if (top != QLatin1String("No Folder")) {
            auto git = groups.find(top);
            if (git == groups.end()) {
                KdbxGroup ng;
                ng.uuid = QUuid::createUuid();
                ng.name = top;
                db.root.groups.append(ng);
                // The group was just appended, so its position is the new size less one.
                git = groups.emplace(top, db.root.groups.size() - 1).first;
            }
            // Looked up anew for each row and used before another group is appended, so the
            // pointer does not dangle.
            g = &db.root.groups[git->second];
        }
        KdbxEntry e;
        e.uuid = QUuid::createUuid();
        e.set(QStringLiteral("Title"), c.value(QStringLiteral("service_name")).toString());
        e.set(QStringLiteral("UserName"), c.value(QStringLiteral("username")).toString());
        // The last argument marks the value as protected. BM_KdbxImportFloor finds such values by
        // their Protected attribute.
        e.set(QStringLiteral("Password"), c.value(QStringLiteral("password")).toString(), true);
        e.set(QStringLiteral("URL"), c.value(QStringLiteral("website")).toString());
        e.set(QStringLiteral("Notes"), c.value(QStringLiteral("notes")).toString());
        // The favourite flag is carried as a tag, which BM_KdbxImportFloor looks for by the same
        // word.
        if (c.value(QStringLiteral("favourite")).toBool())
            e.tags = {QStringLiteral("Favorite")};
        g->entries.append(std::move(e));
    }
    const QByteArray bytes = write_kdbx(db, kKdbxPassword, {}, cheap_kdbx());
    const std::string path = bench_root() + "/import-" + std::to_string(n) + ".kdbx";
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
    return files.emplace(n, path).first->second;
}

// Follows BM_ImportCsv step for step, with a KDBX file and its password in the options, so the two
// differ by the format being read.
void BM_KdbxImport(benchmark::State &state)
{
    const int n = int(state.range(0));
    const char *why = nullptr;
    kestrune::MainController *b = unlocked_bridge(&why);
    if (!b) {
        state.SkipWithError(why);
        return;
    }
    const Fixture &f = fixture(config().process_vault);
    const QString file = QString::fromStdString(kdbx_import_file(n));
    const QVariantMap options{{QStringLiteral("password"), kKdbxPassword}};
    const long long last_credential = max_id(f.path, "credentials");
    const long long last_folder = max_id(f.path, "folders");
    const QString any_id = b->filteredCredentials().front().toMap().value(QStringLiteral("id")).toString();
    for (auto _ : state) {
        const QVariantMap r = b->importCredentials(file, QVariantMap(), options);
        state.PauseTiming();
        // The same untimed clean-up as for the CSV import: the backup file first, then the rows
        // above the marks.
        QFile::remove(r.value(QStringLiteral("backup")).toString());
        drop_above(f.path, last_credential, last_folder);
        b->updateCredential(QVariantMap{{QStringLiteral("id"), any_id}});  // reload: the vault as it was
        const bool ok = r.value(QStringLiteral("ok")).toBool() && r.value(QStringLiteral("imported")).toInt() == n;
        state.ResumeTiming();
        if (!ok) {
            static std::string message;
            message = "the import stored " + r.value(QStringLiteral("imported")).toString().toStdString() + " of "
                + std::to_string(n) + " entries: " + r.value(QStringLiteral("error")).toString().toStdString();
            state.SkipWithError(message.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The file opened as the reader does it (the derivation called directly),
// its XML walked with QXmlStreamReader, protected values opened with the
// stream, then the floor Fernet and raw inserts in one transaction.
void BM_KdbxImportFloor(benchmark::State &state)
{
    using namespace kestrune::kdbx;
    // The number of entries in the file; the receiving vault is a copy of the process vault, as in
    // BM_ImportFloor.
    const int n = int(state.range(0));
    const Fixture &f = fixture(config().process_vault);
    const FloorFernet fernet(floor_key(f).data());
    // The bytes are read before the loop, so the timing starts at parsing the header and leaves
    // the disk read out.
    const QByteArray bytes = QByteArray::fromStdString(read_all(kdbx_import_file(n)));
    const std::string path = bench_root() + "/import-kdbx-floor.db";
    std::filesystem::copy_file(f.path, path, std::filesystem::copy_options::overwrite_existing);
    const long long last_credential = max_id(path, "credentials");
    const long long last_folder = max_id(path, "folders");
    std::vector<char> pw_token(4096), notes_token(4096);
    for (auto _ : state) {
        const OuterHeader h = parse_outer_header(bytes);
        // Rounds, memory, lanes and seed come from the file's own header, so they match whatever
        // it was written with.
        const KdfParameters kdf = kdf_from_dictionary(h.kdf_parameters);
        // KDBX hashes each part of the key and then hashes the parts joined together. With a
        // password as the only part, that is SHA-256 applied twice.
        const QByteArray composite = QCryptographicHash::hash(
            QCryptographicHash::hash(kKdbxPassword.toUtf8(), QCryptographicHash::Sha256), QCryptographicHash::Sha256);
        QByteArray transformed(32, '\0');
        // Argon2 takes its memory in KiB while the header gives bytes: 1048576 / 1024 is 1024.
        // Both the input and the result are 32 bytes.
        argon2id_hash_raw(uint32_t(kdf.rounds), uint32_t(kdf.memory_bytes / 1024), kdf.lanes, composite.constData(), 32,
                          kdf.seed.constData(), std::size_t(kdf.seed.size()), transformed.data(), 32);
        const SecretBytes base = hmac_base_key(h.master_seed, transformed);
        // In KDBX 4 the raw header is followed by its 32-byte SHA-256 and its 32-byte HMAC. The
        // offset of 64 steps over both to the first block.
        const QByteArray encrypted = read_hmac_blocks(QByteArrayView(bytes).sliced(h.raw.size() + 64), base.bytes());
        // The payload key is the SHA-256 of the master seed followed by the derived key; the block
        // HMACs use the separate base key from above.
        const QByteArray key = QCryptographicHash::hash(h.master_seed + transformed, QCryptographicHash::Sha256);
        // The writer compresses before it encrypts, so reading has to decrypt first and unzip
        // second.
        const QByteArray plain = gunzip(decrypt_payload(h.cipher, key, h.encryption_iv, encrypted));
        const InnerHeader inner = parse_inner_header(plain);
        // The stream keeps its position in the keystream, so each pass needs a fresh one that
        // starts at the beginning of the document.
        InnerStream stream(inner.stream_id, inner.stream_key);

        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        exec(db, "PRAGMA foreign_keys = ON");
        exec(db, "BEGIN IMMEDIATE");
        sqlite3_stmt *folder = nullptr, *ins = nullptr;
        // The parent is a fixed NULL, because the groups in this file sit directly below the root.
        sqlite3_prepare_v2(db, "INSERT INTO folders (name, parent_id, user_id) VALUES (?, NULL, ?)", -1, &folder, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO credentials (service_name, username, website, folder_id, user_id, "
                           "is_favourite, password_blob, notes_blob) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &ins, nullptr);
        QXmlStreamReader xml(plain.mid(inner.xml_offset));
        // Depth counts the open groups and folder_id is the folder that entries now belong to, 0
        // for none. The stack holds the enclosing folder for each open group.
        int depth = 0;
        long long folder_id = 0;
        std::vector<long long> folder_stack;
        std::size_t stored = 0;
        QByteArray title, user, url, pw, notes, key_name;
        bool favourite = false;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                const auto name = xml.name();
                if (name == u"Group") {
                    ++depth;
                    // Saves the enclosing folder. The group's own id is not known until its Name
                    // element has been read.
                    folder_stack.push_back(folder_id);
                } else if (name == u"Name" && depth > 1) {
                    // Reached from depth 2 on: the root group's name makes no folder, so its
                    // direct entries keep folder_id 0.
                    const QByteArray g = xml.readElementText().toUtf8();
                    // g ends with this block while the binding stays on the statement, so SQLite
                    // is told to take a copy.
                    sqlite3_bind_text(folder, 1, g.constData(), int(g.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_int64(folder, 2, f.user_id);
                    sqlite3_step(folder);
                    sqlite3_reset(folder);
                    folder_id = sqlite3_last_insert_rowid(db);
                } else if (name == u"Entry") {
                    // Cleared at each entry, so that a string it lacks is stored empty instead of
                    // keeping the last entry's value.
                    title.clear(), user.clear(), url.clear(), pw.clear(), notes.clear();
                    favourite = false;
                } else if (name == u"Tags") {
                    favourite = xml.readElementText().contains(u"Favorite");
                } else if (name == u"Key") {
                    // A String element holds its Key before its Value, so the name is remembered
                    // until the value arrives.
                    key_name = xml.readElementText().toUtf8();
                } else if (name == u"Value") {
                    const bool prot = xml.attributes().hasAttribute(QLatin1String("Protected"));
                    // Protected values are base64 of encrypted bytes; others are plain text.
                    QByteArray v = prot ? QByteArray::fromBase64(xml.readElementText().toLatin1()) : xml.readElementText().toUtf8();
                    // Each protected value must go through the stream in document order, even one
                    // whose key is not used below. Skipping one would shift the keystream and
                    // garble those after it.
                    if (prot)
                        stream.apply(v);
                    if (key_name == "Title") title = v;
                    else if (key_name == "UserName") user = v;
                    else if (key_name == "URL") url = v;
                    else if (key_name == "Password") pw = v;
                    else if (key_name == "Notes") notes = v;
                }
            } else if (token == QXmlStreamReader::EndElement) {
                // Leaving a group brings back the folder around it: after a folder with id 201
                // below the root, folder_id is 0 again.
                if (xml.name() == u"Group") {
                    --depth;
                    folder_id = folder_stack.back();
                    folder_stack.pop_back();
                } else if (xml.name() == u"Entry") {
                    // The insert waits for the end of the entry, when its strings and tags have
                    // all been read in whatever order they came.
                    if (pw_token.size() < FloorFernet::token_text_length(std::size_t(pw.size())))
                        pw_token.resize(FloorFernet::token_text_length(std::size_t(pw.size())));
                    if (notes_token.size() < FloorFernet::token_text_length(std::size_t(notes.size())))
                        notes_token.resize(FloorFernet::token_text_length(std::size_t(notes.size())));
                    const std::size_t pw_len = pw.isEmpty() ? 0
                        : fernet.encrypt(reinterpret_cast<const unsigned char *>(pw.constData()), std::size_t(pw.size()), pw_token.data());
                    const std::size_t notes_len = notes.isEmpty() ? 0
                        : fernet.encrypt(reinterpret_cast<const unsigned char *>(notes.constData()), std::size_t(notes.size()), notes_token.data());
                    // Bound without a copy; the byte arrays are not touched again until the next
                    // Entry starts, after the step and reset.
                    sqlite3_bind_text(ins, 1, title.constData(), int(title.size()), SQLITE_STATIC);
                    sqlite3_bind_text(ins, 2, user.constData(), int(user.size()), SQLITE_STATIC);
                    sqlite3_bind_text(ins, 3, url.constData(), int(url.size()), SQLITE_STATIC);
                    if (folder_id)
                        sqlite3_bind_int64(ins, 4, folder_id);
                    else
                        sqlite3_bind_null(ins, 4);
                    sqlite3_bind_int64(ins, 5, f.user_id);
                    sqlite3_bind_int(ins, 6, favourite ? 1 : 0);
                    sqlite3_bind_blob(ins, 7, pw_token.data(), int(pw_len), SQLITE_STATIC);
                    sqlite3_bind_blob(ins, 8, notes_token.data(), int(notes_len), SQLITE_STATIC);
                    sqlite3_step(ins);
                    sqlite3_reset(ins);
                    ++stored;
                }
            }
        }
        sqlite3_finalize(folder);
        sqlite3_finalize(ins);
        exec(db, "COMMIT");
        sqlite3_close(db);
        state.PauseTiming();
        drop_above(path, last_credential, last_folder);
        state.ResumeTiming();
        // Counts the Entry elements that were closed, so a document that stops early fails here.
        if (stored != std::size_t(n)) {
            state.SkipWithError("the floor did not store every entry");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The counterpart of BM_ExportCsv for KDBX: the same snapshot and the same expected count, with a
// password and the cheap derivation added.
void BM_KdbxExport(benchmark::State &state)
{
    const int n = int(state.range(0));
    const Fixture &f = fixture(n);
    ensure_current_service();
    kestrune::DatabaseManager db(QString::fromStdString(f.path));
    const QString target = QString::fromStdString(bench_root() + "/export.kdbx");
    const kestrune::EncryptionService *service = kestrune::get_encryption_service();
    const int expected = listed_count(n);
    for (auto _ : state) {
        const kestrune::transfer::ExportResult r = kestrune::transfer::write_kdbx_export(
            target, QString::fromStdString(f.path), db.get_transfer_snapshot(f.user_id), *service, kKdbxPassword, {},
            cheap_kdbx());
        // Entries in the recycle bin are not expected, so the count is checked against
        // listed_count and not n.
        if (!r.ok || r.exported != expected) {
            static std::string message;
            message = "the export wrote " + std::to_string(r.exported) + " of " + std::to_string(expected)
                + " credentials: " + r.error.toStdString();
            state.SkipWithError(message.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Raw scan, floor decrypt of each field, the XML written straight, gzip,
// ChaCha20 and HMAC blocks, the bytes written (the key derivation left out
// on both sides: the export's is the cheap one here).
void BM_KdbxExportFloor(benchmark::State &state)
{
    using namespace kestrune::kdbx;
    const int n = int(state.range(0));
    const Fixture &f = fixture(n);
    const FloorFernet fernet(floor_key(f).data());
    const std::string target = bench_root() + "/export-floor.kdbx";
    std::vector<unsigned char> scratch(8192), pw(8192), notes(8192);
    // Fixed bytes of the lengths the steps need: a 32-byte key and a 12-byte nonce for ChaCha20,
    // and a 64-byte base key for the HMACs. Their content does not change the amount of work.
    const QByteArray key(32, 'k'), iv(12, 'i'), base(64, 'b');
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(f.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        exec(db, "BEGIN");
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT c.service_name, c.username, c.website, c.password_blob, c.notes_blob FROM credentials c "
                           "WHERE c.user_id = ? AND c.is_deleted = 0 ORDER BY c.id",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, f.user_id);
        // A new stream for each pass, so each document is encrypted from the start of the
        // keystream.
        InnerStream stream(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), QByteArray(64, 's'));
        QByteArray xml;
        QBuffer buffer(&xml);
        // The writer needs an open device; what it writes collects in xml.
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter w(&buffer);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("KeePassFile"));
        w.writeStartElement(QStringLiteral("Root"));
        w.writeStartElement(QStringLiteral("Group"));
        // The same helper as in BM_ExportFloor: the text goes into plain, its length is returned,
        // and an empty column gives 0.
        auto open = [&](int col, std::vector<unsigned char> &plain) -> int {
            const int len = sqlite3_column_bytes(st, col);
            if (len <= 0)
                return 0;
            if (std::size_t(len) > scratch.size()) {
                scratch.resize(std::size_t(len));
                plain.resize(std::size_t(len));
            }
            return int(fernet.decrypt(static_cast<const char *>(sqlite3_column_blob(st, col)), std::size_t(len),
                                      scratch.data(), plain.data()));
        };
        // Writes one String element with Key ahead of Value, the order BM_KdbxImportFloor depends
        // on when it reads.
        auto string = [&](const QString &k, const QString &v) {
            w.writeStartElement(QStringLiteral("String"));
            w.writeTextElement(QStringLiteral("Key"), k);
            w.writeTextElement(QStringLiteral("Value"), v);
            w.writeEndElement();
        };
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const int pw_len = open(3, pw);
            const int notes_len = open(4, notes);
            w.writeStartElement(QStringLiteral("Entry"));
            string(QStringLiteral("Title"), QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
            string(QStringLiteral("UserName"), QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))));
            string(QStringLiteral("URL"), QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 2))));
            // Qt reads a length of -1 as "up to the terminating zero", so the length is held at 0
            // or above here and for the password below.
            string(QStringLiteral("Notes"), QString::fromUtf8(reinterpret_cast<const char *>(notes.data()), std::max(0, notes_len)));
            QByteArray p(reinterpret_cast<const char *>(pw.data()), std::max(0, pw_len));
            // Encrypts the password in place. The result is arbitrary bytes, which XML cannot
            // carry, so it is written as base64.
            stream.apply(p);
            string(QStringLiteral("Password"), QString::fromLatin1(p.toBase64()));
            w.writeEndElement();
            ++rows;
        }
        sqlite3_finalize(st);
        exec(db, "COMMIT");
        sqlite3_close(db);
        // Closes the Group, Root and KeePassFile elements that are still open, so xml is complete
        // before it is compressed.
        w.writeEndDocument();
        // Compression comes first because encrypted data no longer compresses; the HMAC blocks
        // then wrap the encrypted bytes.
        const QByteArray out = write_hmac_blocks(encrypt_payload(cipher_chacha20(), key, iv, gzip(xml)), base);
        // Writes the blocks alone, with no outer header and no sync or rename, so this figure
        // covers less file handling than BM_ExportFloor.
        std::ofstream(target, std::ios::binary).write(out.constData(), out.size());
        if (rows != listed_count(n)) {
            state.SkipWithError("the floor did not export every credential");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

// The eight benchmarks run at the process vault's size, 200 under --smoke. Each is registered
// right before its floor, so the pair stands together in the table, and an import adds as many
// rows as the vault was made with.
void register_transfer_benchmarks(const Config &cfg)
{
    const int n = cfg.process_vault;
    benchmark::RegisterBenchmark("BM_ImportCsv", BM_ImportCsv)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ImportFloor", BM_ImportFloor)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ExportCsv", BM_ExportCsv)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ExportFloor", BM_ExportFloor)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_KdbxImport", BM_KdbxImport)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_KdbxImportFloor", BM_KdbxImportFloor)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_KdbxExport", BM_KdbxExport)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_KdbxExportFloor", BM_KdbxExportFloor)->Arg(n)->Unit(benchmark::kMillisecond);
}

} // namespace bench
