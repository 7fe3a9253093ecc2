/*
 * Turns a decrypted view of the vault into CSV text and puts it on disk as an owner-only file.
 * write_export drives the sequence: refuse_target vets the destination, export_csv opens each live
 * credential and appends its row, and write_private_file replaces the target in one step. The
 * plaintext sits in one buffer, wiped when write_export returns, whether or not the write
 * succeeded. Failures travel back as message text, where an empty string means success.
 */
#include "transfer/exporter.h"
#include "services/field_sealer.h"

#include "core/secure_wipe.h"
#include "services/encryption_service.h"
#include "transfer/csv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace kestrune::transfer {

namespace {

// "Parent/Child" of a folder; a parent that is missing, the folder itself or
// part of a cycle ends the path, as the folder tree shows it.
QString folder_path(const QHash<qint64, const StoredFolder *> &folders, std::optional<qint64> id)
{
    QStringList parts;
    QList<qint64> visited;
    // Climbs from the folder to its root, prepending each name. With folders 1 "A" and 2 "B" that
    // name each other as parent, starting at 2 gives "A/B": the climb stops on meeting 2 again.
    while (id && folders.contains(*id) && !visited.contains(*id)) {
        visited.append(*id);
        const StoredFolder *f = folders.value(*id);
        parts.prepend(f->name);
        id = f->parent_id && *f->parent_id != f->id ? f->parent_id : std::nullopt;
    }
    return parts.join(QLatin1Char('/'));
}

// The first line of the notes that is an otpauth:// URI.
QByteArrayView first_otpauth_line(QByteArrayView notes)
{
    qsizetype start = 0;
    // The bound is <= so that empty notes or a trailing line break still give one last empty line;
    // start then becomes size + 1 and ends the loop.
    while (start <= notes.size()) {
        qsizetype end = notes.indexOf('\n', start);
        if (end < 0)
            end = notes.size();
        QByteArrayView line = notes.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        line = line.trimmed();
        // The match is case-sensitive, and the returned view points into notes, so the caller must
        // keep those bytes alive.
        if (line.startsWith("otpauth://"))
            return line;
        start = end + 1;
    }
    return {};
}

// exists is false after any lstat failure, not just for a missing file; st stays zeroed then, so
// test exists before reading it.
struct stat_result {
    bool exists = false;
    struct stat st {};
};

stat_result lstat_of(const QString &path)
{
    stat_result r;
    r.exists = ::lstat(QFile::encodeName(path).constData(), &r.st) == 0;
    return r;
}

bool inside(const QString &path, const QString &dir)
{
    // The added slash keeps a sibling out: "/v/backups2" is not inside "/v/backups".
    return path == dir || path.startsWith(dir + QLatin1Char('/'));
}

} // namespace

QString refuse_target(const QString &target, const QString &vault_path)
{
    if (target.trimmed().isEmpty())
        return QStringLiteral("No file was chosen.");
    const QFileInfo info(target);
    // lstat does not follow a final link, so a symbolic link is seen as itself rather than as the
    // file it points to.
    const stat_result t = lstat_of(info.absoluteFilePath());
    if (t.exists && S_ISLNK(t.st.st_mode))
        return QStringLiteral("The chosen file is a symbolic link; choose the file itself.");
    if (t.exists && S_ISDIR(t.st.st_mode))
        return QStringLiteral("That is a folder, not a file.");
    // Only the folder is canonicalised, since the file itself may not exist yet. This resolves
    // links among the parent folders, so the comparisons below work on real paths; a missing
    // folder gives an empty string.
    const QString dir = info.absoluteDir().canonicalPath();
    if (dir.isEmpty())
        return QStringLiteral("The folder of the chosen file does not exist.");
    const QString resolved = dir + QLatin1Char('/') + info.fileName();

    // The program's own configuration: a CSV there would be read as settings.
    if (info.fileName() == QLatin1String(".env"))
        return QStringLiteral("The export cannot be written over a .env file (it holds the program's settings).");
    const QString config_dir = QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).canonicalPath();
    // An empty config_dir must be skipped: inside() would then test for a leading "/" and match
    // every absolute path.
    if (!config_dir.isEmpty() && inside(resolved, config_dir))
        return QStringLiteral("The export cannot be written into the program's settings folder.");

    const QFileInfo vault(vault_path);
    const QString vault_dir = vault.absoluteDir().canonicalPath();
    const QString vault_file = vault_dir + QLatin1Char('/') + vault.fileName();
    // Besides the vault itself, this refuses names that extend it with a hyphen: for "v.db", both
    // "v.db-wal" and "v.db-copy.csv", in subfolders too.
    if (resolved == vault_file || (inside(resolved, vault_dir) && info.fileName().startsWith(vault.fileName() + QLatin1Char('-'))))
        return QStringLiteral("The export cannot be written over the vault file.");
    if (!vault_dir.isEmpty() && inside(resolved, vault_dir + QStringLiteral("/backups")))
        return QStringLiteral("The export cannot be written into the vault's backups folder.");
    // The same file under another name (a hard link).
    const stat_result v = lstat_of(vault_file);
    // Inode numbers are unique only within one file system, so the device must match as well.
    if (t.exists && v.exists && t.st.st_dev == v.st.st_dev && t.st.st_ino == v.st.st_ino)
        return QStringLiteral("The export cannot be written over the vault file.");
    return {};
}

QString write_private_file(const QString &target, const QByteArray &bytes)
{
    QSaveFile file(target);
    // Owner-only from the first byte: the temporary file is made 0600 when it
    // replaces nothing, but takes an existing file's mode otherwise.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return QStringLiteral("The file could not be written: %1").arg(file.errorString());
    }
    // A short write skips commit(), and the destructor then discards the temporary file, leaving
    // an existing target as it was.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("The file could not be written: %1").arg(file.errorString());
    return {};
}

QByteArrayView first_otpauth_line_of(QByteArrayView notes) { return first_otpauth_line(notes); }

QByteArray export_csv(const VaultSnapshot &vault, const EncryptionService &service, int *exported, int *left_out)
{
    // The map points into vault.folders, which must not change while the export runs.
    QHash<qint64, const StoredFolder *> folders;
    for (const StoredFolder &f : vault.folders)
        folders.insert(f.id, &f);
    QHash<qint64, QByteArray> paths;  // folder id -> UTF-8 path, computed once per folder

    QByteArray out;
    // Roughly what the rows need, so the buffer (which holds every password)
    // is not copied while it grows, leaving unwiped copies behind.
    qsizetype estimate = 128;
    for (const StoredCredential &c : vault.credentials)
        estimate += 64 + c.service_name.size() * 3 + c.username.size() * 3 + c.email.size() * 3
            + c.website.size() * 6 + c.password_blob.size() + c.notes_blob.size() * 2 + 64;
    // Text counts three UTF-8 bytes per UTF-16 unit, notes count twice because their otpauth line
    // is repeated in the last column, and the final doubling leaves room for doubled quotes.
    out.reserve(estimate * 2);
    out.append(EXPORT_HEADER_LINE);
    out.append('\n');
    int done = 0, skipped = 0;
    for (const StoredCredential &c : vault.credentials) {
        if (c.deleted)
            continue;
        const EncryptionService::Opened password(service, c.password_blob);
        const EncryptionService::Opened notes(service, c.notes_blob);
        // One unreadable field drops the whole credential, so no placeholder is exported as if it
        // were a real password. Deleted credentials count in neither total.
        if (field_sealer::is_placeholder(password.text()) || field_sealer::is_placeholder(notes.text())) {
            ++skipped;
            continue;
        }
        QByteArray path;
        if (c.folder_id) {
            auto it = paths.find(*c.folder_id);
            if (it == paths.end())
                it = paths.insert(*c.folder_id, folder_path(folders, c.folder_id).toUtf8());
            path = it.value();
        }
        const QByteArray name = c.service_name.toUtf8();
        const QByteArray email = c.email.isEmpty() ? QByteArray() : QByteArray("email: ") + c.email.toUtf8();
        // Bitwarden splits login_uri at commas: a comma of the address is written as %2C.
        QByteArray website = c.website.toUtf8();
        if (website.contains(','))
            website.replace(",", "%2C");
        const QByteArray username = c.username.toUtf8();
        const QByteArrayView pw = password.text().isNull() ? QByteArrayView("", 0) : password.text();
        const QByteArrayView nt = notes.text().isNull() ? QByteArrayView("", 0) : notes.text();
        // The order must match EXPORT_HEADER_LINE column by column. The fields are views, so the
        // local byte arrays and both Opened objects have to outlive this call.
        csv::append_row(out, {path, c.favourite ? QByteArrayView("1") : QByteArrayView(""), "login", name, nt, email,
                              "", website, username, pw, first_otpauth_line(nt)});
        ++done;
    }
    if (exported)
        *exported = done;
    if (left_out)
        *left_out = skipped;
    return out;
}

ExportResult write_export(const QString &target, const QString &vault_path, const VaultSnapshot &vault,
                          const EncryptionService &service)
{
    ExportResult r;
    // Checked before anything is decrypted, so a refused target never brings plaintext into
    // memory.
    r.error = refuse_target(target, vault_path);
    if (!r.error.isEmpty())
        return r;
    QByteArray bytes = export_csv(vault, service, &r.exported, &r.left_out);
    struct Wipe {
        QByteArray &b;
        ~Wipe()
        {
            // data() on a shared array would detach and wipe a fresh copy instead of the original,
            // hence the isDetached test. The guard is declared after bytes so that it runs before
            // bytes is freed.
            if (!b.isEmpty() && b.isDetached())
                secure_wipe(b.data(), std::size_t(b.size()));
        }
    } wipe{bytes};

    r.error = write_private_file(target, bytes);
    if (!r.error.isEmpty()) {
        r.exported = 0;
        return r;
    }
    r.ok = true;
    // A partial export keeps ok true and still fills error, so callers must judge success by ok.
    if (r.left_out > 0)
        r.error = r.left_out == 1 ? QStringLiteral("1 credential could not be decrypted and was left out.")
                                  : QStringLiteral("%1 credentials could not be decrypted and were left out.")
                                        .arg(r.left_out);
    return r;
}

QString suggested_export_name(const QDate &day)
{
    // An invalid date formats as empty text, which gives "kestrune-export-.csv".
    return QStringLiteral("kestrune-export-%1.csv").arg(day.toString(QStringLiteral("yyyy-MM-dd")));
}

} // namespace kestrune::transfer
