/*
 * Turns a password file into a batch for storage in three steps: open_source reads and recognises
 * it, make_plan sorts its rows against a vault snapshot, and make_batch encrypts what was
 * accepted. A source holds either KeePass entries already read or a CSV table with a row reader,
 * and make_plan brings both into one list of optional credentials. A refusal travels in the
 * source's ok and error, so ok has to be checked before planning. A plan refers to folder ids of
 * its snapshot; same_for_planning tells whether another snapshot would still fit.
 */
#include "transfer/importer.h"

#include "core/secure_wipe.h"
#include "services/encryption_service.h"
#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/kdbx_reader.h"
#include "transfer/kdbx/outer_header.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

namespace kestrune::transfer {

namespace {

const QChar SEP(0x1F);  // unit separator: never typed into a field

// The separator keeps the parts apart: without it "ab" + "c" and "a" + "bc" would give the same
// triple. The comparison is exact, so a difference in case or a trailing space makes a different
// triple.
QString triple_key(const QString &service, const QString &username, const QString &website)
{
    return service + SEP + username + SEP + website;
}

// What identifies a duplicate, hashed so that no password is kept as a key.
QByteArray duplicate_key(const QString &triple, QByteArrayView password_utf8)
{
    // Email, notes and folder stay out of the hash, so rows that differ only in those are
    // duplicates, while another password under the same triple makes a new credential.
    QCryptographicHash h(QCryptographicHash::Sha256);
    const QByteArray t = triple.toUtf8();
    h.addData(t);
    h.addData(QByteArrayView("\x1F", 1));
    h.addData(password_utf8);
    return h.result();
}

QByteArray duplicate_key(const ImportedCredential &c)
{
    QByteArray pw = c.password.toUtf8();
    QByteArray key = duplicate_key(triple_key(c.service_name, c.username, c.website), pw);
    // The key is computed before the wipe. Only this UTF-8 copy is cleared; c keeps its password,
    // which make_batch still needs.
    if (!pw.isEmpty())
        secure_wipe(pw.data(), std::size_t(pw.size()));
    return key;
}

// The joined folder is for showing only: a folder name that holds a slash looks like two levels
// here, whereas make_plan walks folder_path itself.
QVariantMap sample_of(const ImportedCredential &c, bool duplicate)
{
    return QVariantMap{{QStringLiteral("service_name"), c.service_name},
                       {QStringLiteral("username"), c.username},
                       {QStringLiteral("website"), c.website},
                       {QStringLiteral("notes"), c.notes},
                       {QStringLiteral("folder"), c.folder_path.join(QLatin1Char('/'))},
                       {QStringLiteral("favourite"), c.favourite},
                       {QStringLiteral("totp"), c.totp},
                       {QStringLiteral("recycled"), c.recycled},
                       {QStringLiteral("duplicate"), duplicate}};
}

// Takes the source by value and hands it back, so what was already found, such as kdbx_format,
// survives the refusal.
ImportSource refused(ImportSource s, const QString &error)
{
    s.ok = false;
    s.error = error;
    return s;
}

// KeePass files larger than this are refused before they are read.
constexpr qint64 MAX_KDBX_FILE_BYTES = qint64(256) * 1024 * 1024;
constexpr qint64 MAX_KEY_FILE_BYTES = qint64(16) * 1024 * 1024;

bool is_kdbx_file(const QString &path)
{
    // Only a regular file is opened to look: open() on a FIFO without a
    // writer would block; the CSV reader then says what the path is.
    const QFileInfo info(path);
    // isFile() follows a link to its target, so links have to be tested for separately.
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return kdbx::has_kdbx_signature(f.read(12));
}

// Failure shows only in *error, which must be empty on entry: an empty result alone may just be an
// empty file. A file of exactly limit bytes passes.
QByteArray read_limited(const QString &path, qint64 limit, QString *error, const QString &what)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The %1 could not be read.").arg(what);
        return {};
    }
    // Tested before readAll(), so an oversized file is not loaded into memory.
    if (f.size() > limit) {
        *error = QStringLiteral("The %1 is larger than %2 MiB.").arg(what).arg(limit / (1024 * 1024));
        return {};
    }
    return f.readAll();
}

ImportSource open_kdbx(ImportSource s, const QString &path, const QVariantMap &options, const kdbx::KdfMonitor &monitor)
{
    QString error;
    QByteArray bytes = read_limited(path, MAX_KDBX_FILE_BYTES, &error, QStringLiteral("KeePass file"));
    if (!error.isEmpty())
        return refused(std::move(s), error);
    // Set before decryption, so that after a wrong password source_format_name still gives the
    // KeePass format.
    s.kdbx_format = kdbx::kdbx_format(bytes);
    QByteArray keyFile;
    const QString keyPath = local_path(options.value(QStringLiteral("key_file")).toString());
    if (!keyPath.isEmpty()) {
        keyFile = read_limited(keyPath, MAX_KEY_FILE_BYTES, &error, QStringLiteral("key file"));
        if (!error.isEmpty())
            return refused(std::move(s), error);
        // composite_key takes empty contents to mean that there is no key file, so an empty one is
        // refused here instead of being passed over.
        if (keyFile.isEmpty())
            return refused(std::move(s), QStringLiteral("The key file is empty."));
    }
    kdbx::KdbxReadOptions read;
    read.monitor = monitor;
    try {
        const kdbx::KdbxFile file = kdbx::read_kdbx(bytes, options.value(QStringLiteral("password")).toString(), keyFile, read);
        s.kdbx = kdbx_records(file.database);
    } catch (const kdbx::KdbxError &e) {
        return refused(std::move(s), e.message());
    }
    s.ok = true;
    return s;
}

} // namespace

// kdbx_format is filled only on the KeePass path, where format keeps its Generic default and would
// give the wrong name.
QString source_format_name(const ImportSource &source)
{
    return !source.kdbx_format.isEmpty() ? source.kdbx_format : format_name(source.format);
}

QString local_path(const QString &file)
{
    if (file.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(file).toLocalFile();
    return file;
}

ImportSource open_source(const QString &file, const QVariantMap &mapping, bool need_mapping, const QVariantMap &options,
                         const kdbx::KdfMonitor &monitor)
{
    ImportSource s;
    const QString path = local_path(file);
    if (path.isEmpty())
        return refused(std::move(s), QStringLiteral("No file was chosen."));
    // A KeePass file has no columns: the two-argument forms' map is its options.
    if (is_kdbx_file(path))
        return open_kdbx(std::move(s), path, options.isEmpty() ? mapping : options, monitor);
    csv::ReadResult read = csv::read_file(path);
    if (!read.ok)
        return refused(std::move(s), read.error);
    s.table = std::move(read.table);
    s.recognised = recognise(s.table);
    s.format = s.recognised.format;
    Mapping m = s.recognised.mapping;
    if (!mapping.isEmpty()) {
        const std::optional<Mapping> given = mapping_from_map(mapping, s.table.column_count());
        if (!given)
            return refused(std::move(s), QStringLiteral("Line 1: the column mapping names a field or a column "
                                                        "that the file does not have."));
        // A map equal to the recognised one leaves that format's own rules in force. With any
        // difference, or an unrecognised header, the rows are read as Generic by the given
        // columns.
        if (s.format == Format::Generic || *given != s.recognised.mapping) {
            s.format = Format::Generic;
            m = *given;
        }
    } else if (s.format == Format::Generic && need_mapping) {
        // With need_mapping false this refusal does not apply, and the caller gets the table
        // although no mapping was chosen.
        return refused(std::move(s), QStringLiteral("Line 1: the header matches no known format; "
                                                    "choose which column holds which field."));
    }
    if (s.format == Format::Generic) {
        bool any = false;
        // A negative column means that the field is unmapped; column 0 is a real one, hence >= 0.
        for (int col : m)
            any = any || col >= 0;
        if (!any && (need_mapping || !mapping.isEmpty()))
            return refused(std::move(s), QStringLiteral("Line 1: no column is mapped to a field."));
    }
    // Built last, because the given mapping may have replaced both the format and m.
    s.reader = reader_for(s.table.header(), s.recognised, s.format, m);
    s.ok = true;
    return s;
}

// Works in passes: read the rows and note their triples, hash the matching vault passwords, index
// the folders, then place each credential. A row ends in exactly one group, so rows = accepted +
// duplicates + empty + skipped: 10 rows with 2 empty, 1 skipped and 3 duplicates leave 4 accepted.
Plan make_plan(const ImportSource &source, const VaultSnapshot &vault, const EncryptionService &service)
{
    Plan plan;
    const csv::Table &t = source.table;
    plan.rows = source.kdbx ? int(source.kdbx->credentials.size()) : t.row_count();

    std::vector<std::optional<ImportedCredential>> read;
    read.reserve(std::size_t(plan.rows));
    QSet<QString> triples;
    for (int r = 0; r < plan.rows; ++r) {
        if (source.kdbx) {
            const std::optional<ImportedCredential> &c = source.kdbx->credentials[std::size_t(r)];
            if (c)
                triples.insert(triple_key(c->service_name, c->username, c->website));
            else
                ++plan.empty;
            // A copy, so the later move into accepted leaves the source intact and it can be
            // planned again.
            read.push_back(c);
            continue;
        }
        ReadRow row = read_row(t.record(r), source.reader);
        if (row.kind != RowKind::Credential) {
            ++(row.kind == RowKind::Skipped ? plan.skipped : plan.empty);
            read.emplace_back();
            continue;
        }
        triples.insert(triple_key(row.credential.service_name, row.credential.username, row.credential.website));
        read.emplace_back(std::move(row.credential));
    }

    // Only the vault's credentials that match a row's name, user name and
    // website are decrypted, recycled ones included.
    QSet<QByteArray> seen;
    for (const StoredCredential &v : vault.credentials) {
        const QString triple = triple_key(v.service_name, v.username, v.website);
        if (!triples.contains(triple))
            continue;
        // A credential without a token counts as having an empty password. It gets the same key as
        // a row with no password, and nothing is decrypted.
        if (v.password_blob.isEmpty()) {
            seen.insert(duplicate_key(triple, QByteArrayView("", 0)));
            continue;
        }
        const EncryptionService::Opened opened(service, v.password_blob);
        seen.insert(duplicate_key(triple, opened.text()));
    }

    // Folders: each level found by name under its parent, else created once.
    QHash<QString, qint64> existing;  // "<parent id>/<name>" -> lowest id
    QHash<qint64, bool> ids;
    // All ids go in before any parent is looked up, because a child may be listed ahead of its
    // parent.
    for (const StoredFolder &f : vault.folders)
        ids.insert(f.id, true);
    for (const StoredFolder &f : vault.folders) {
        // As the folder tree shows it: a parent that is missing or itself means top level.
        const qint64 parent = f.parent_id && *f.parent_id != f.id && ids.contains(*f.parent_id) ? *f.parent_id : 0;
        const QString key = QString::number(parent) + QLatin1Char('/') + f.name;
        // The first folder listed under a key wins; a later namesake under the same parent is not
        // used.
        if (!existing.contains(key))
            existing.insert(key, f.id);
    }
    // The n keeps an index apart from an id: n3/Web lies under new folder 3, 3/Web under stored
    // folder 3. What precedes the first slash is never a name, so slashes within names cause no
    // mix-up.
    QHash<QString, int> created;  // "n<index>/<name>" or "<parent id>/<name>" -> index in new_folders

    for (auto &entry : read) {
        if (!entry)
            continue;
        ImportedCredential &c = *entry;
        const QByteArray key = duplicate_key(c);
        const bool duplicate = seen.contains(key);
        // Taken before c is moved into accepted below.
        if (plan.sample.size() < 5)
            plan.sample.append(sample_of(c, duplicate));
        // Leaves before the folder walk, so a duplicate alone never causes a folder to be created.
        if (duplicate) {
            ++plan.duplicates;
            continue;
        }
        // Accepted rows join the vault's keys, so a credential repeated within the file is
        // accepted once.
        seen.insert(key);

        // Walks down from the top level (0, -1). For Work/Servers/Prod where only Work is stored,
        // as id 7: 0/Work gives folder_id 7; 7/Servers is unknown and becomes new folder 0 with
        // parent_id 7; n0/Prod becomes new folder 1 with parent_new 0. A later row in Work/Servers
        // finds 7/Servers in created and reuses index 0.
        qint64 folder_id = 0;
        int folder_new = -1;
        for (const QString &segment : c.folder_path) {
            // Below a new folder no stored one can exist, so from there on only created is
            // searched.
            if (folder_new < 0) {
                const auto it = existing.constFind(QString::number(folder_id) + QLatin1Char('/') + segment);
                if (it != existing.cend()) {
                    folder_id = it.value();
                    continue;
                }
            }
            const QString key_new = (folder_new >= 0 ? QLatin1Char('n') + QString::number(folder_new)
                                                     : QString::number(folder_id))
                + QLatin1Char('/') + segment;
            const auto it = created.constFind(key_new);
            if (it != created.cend()) {
                folder_new = it.value();
                continue;
            }
            NewFolder nf;
            nf.name = segment;
            nf.parent_id = folder_new >= 0 ? 0 : folder_id;
            nf.parent_new = folder_new;
            // A parent is pushed before its children, so parent_new is always lower than the
            // folder's own index.
            plan.new_folders.push_back(nf);
            folder_new = int(plan.new_folders.size()) - 1;
            created.insert(key_new, folder_new);
        }
        if (c.folder_cut)
            ++plan.too_deep;
        // The three vectors grow together, so one index serves them all. An id of 0 with an index
        // of -1 means top level.
        plan.folder_ids.push_back(folder_new >= 0 ? 0 : folder_id);
        plan.folder_new.push_back(folder_new);
        plan.accepted.push_back(std::move(c));
    }
    return plan;
}

// Compares position by position, so the same rows in another order count as different.
bool same_for_planning(const VaultSnapshot &a, const VaultSnapshot &b)
{
    if (a.folders.size() != b.folders.size() || a.credentials.size() != b.credentials.size())
        return false;
    for (std::size_t i = 0; i < a.folders.size(); ++i) {
        const StoredFolder &x = a.folders[i], &y = b.folders[i];
        if (x.id != y.id || x.name != y.name || x.parent_id != y.parent_id)
            return false;
    }
    for (std::size_t i = 0; i < a.credentials.size(); ++i) {
        const StoredCredential &x = a.credentials[i], &y = b.credentials[i];
        // Tokens are compared without decrypting: a different token counts as a change even if the
        // password behind it is the same.
        if (x.id != y.id || x.service_name != y.service_name || x.username != y.username || x.website != y.website
            || x.password_blob != y.password_blob)
            return false;
    }
    return true;
}

// The folders are copied in order, because folder_new holds indices into that list. Only password
// and notes are encrypted; the name, user name, email and website go in as they are.
ImportBatch make_batch(const Plan &plan, const EncryptionService &service)
{
    ImportBatch batch;
    batch.folders = plan.new_folders;
    batch.credentials.reserve(plan.accepted.size());
    for (std::size_t i = 0; i < plan.accepted.size(); ++i) {
        const ImportedCredential &c = plan.accepted[i];
        NewCredential n;
        n.service_name = c.service_name;
        n.username = c.username;
        n.email = c.email;
        n.website = c.website;
        n.password_blob = service.encrypt(c.password);
        n.notes_blob = service.encrypt(c.notes);
        n.folder_id = plan.folder_ids[i];
        n.folder_new = plan.folder_new[i];
        n.favourite = c.favourite;
        n.deleted = c.recycled;
        n.created_at = c.created_at;
        n.updated_at = c.updated_at;
        batch.credentials.push_back(std::move(n));
    }
    return batch;
}

} // namespace kestrune::transfer
