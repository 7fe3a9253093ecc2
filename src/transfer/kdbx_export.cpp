/*
 * Turns a vault snapshot into a KeePass database model and writes it to a file.
 * kdbx_export_database opens the sealed fields, sorts credentials by folder and then builds the
 * group tree recursively from the top. write_kdbx_export wraps it with the target and password
 * checks, and serialises everything in memory before the target is written, so a failure in the
 * writer leaves no partial file. The key derivation settings come in through the options;
 * export_kdf supplies ones tuned to this machine.
 */
#include "transfer/kdbx_export.h"

#include "services/encryption_service.h"
#include "services/field_sealer.h"
#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/secret_bytes.h"

#include <QHash>

namespace kestrune::transfer {

namespace {

using namespace kestrune::kdbx;

constexpr int EXPORT_KDF_TARGET_MS = 500;

QString text_of(const EncryptionService::Opened &opened)
{
    return opened.text().isNull() ? QString() : QString::fromUtf8(opened.text());
}

} // namespace

KdfParameters export_kdf()
{
    KdfParameters p = KdbxWriteOptions::default_export_kdf();
    // Only the pass count is measured; memory and lanes keep their defaults and are inputs to the
    // measurement.
    p.rounds = calibrate_argon2_passes(EXPORT_KDF_TARGET_MS, p.memory_bytes, p.lanes);
    return p;
}

KdbxDatabase kdbx_export_database(const VaultSnapshot &vault, const EncryptionService &service, int *exported,
                                  int *left_out)
{
    KdbxDatabase db;
    db.name = QStringLiteral("Kestrune");
    db.root.uuid = QUuid::createUuid();
    db.root.name = QStringLiteral("Root");

    // Folders under their parents; one whose parent is missing, itself or in
    // a cycle sits at the top, as the folder tree shows it.
    QHash<qint64, const StoredFolder *> byId;
    // The map points into vault.folders, so the snapshot must stay unchanged while this function
    // runs.
    for (const StoredFolder &f : vault.folders)
        byId.insert(f.id, &f);
    // Returns the parent to file a folder under, or 0 for the top, which relies on no folder
    // having id 0. It climbs the ancestors until they end or one repeats. With parents 1 to 2, 2
    // to 3 and 3 to 2, folder 1 climbs 2, 3, then 2 again and gets 0; so do 2 and 3, and all three
    // land at the top.
    const auto parentOf = [&](const StoredFolder &f) -> qint64 {
        if (!f.parent_id || *f.parent_id == f.id || !byId.contains(*f.parent_id))
            return 0;
        QList<qint64> seen{f.id};
        for (qint64 p = *f.parent_id; p != 0;) {
            if (seen.contains(p))
                return 0;
            seen.append(p);
            const StoredFolder *up = byId.value(p);
            p = up && up->parent_id && byId.contains(*up->parent_id) ? *up->parent_id : 0;
        }
        return *f.parent_id;
    };
    QHash<qint64, QList<qint64>> children;  // parent id (0: top) -> folder ids, ascending
    for (const StoredFolder &f : vault.folders)
        children[parentOf(f)].append(f.id);
    QHash<qint64, QList<KdbxEntry>> entries;  // folder id (0: none) -> entries
    int done = 0, skipped = 0;
    for (const StoredCredential &c : vault.credentials) {
        if (c.deleted)
            continue;
        const EncryptionService::Opened password(service, c.password_blob);
        const EncryptionService::Opened notes(service, c.notes_blob);
        // One unreadable field leaves out the whole credential, so that a placeholder is never
        // exported as if it were the real password or notes. Deleted credentials were passed over
        // earlier and enter neither count.
        if (field_sealer::is_placeholder(password.text()) || field_sealer::is_placeholder(notes.text())) {
            ++skipped;
            continue;
        }
        KdbxEntry e;
        e.uuid = QUuid::createUuid();
        e.set(QStringLiteral("Title"), c.service_name);
        e.set(QStringLiteral("UserName"), c.username);
        e.set(QStringLiteral("Password"), text_of(password), true);
        e.set(QStringLiteral("URL"), c.website);
        e.set(QStringLiteral("Notes"), text_of(notes));
        if (!c.email.isEmpty())
            e.set(QStringLiteral("Email"), c.email);
        // The line is copied, not moved: the Notes string set above still contains it.
        const QByteArrayView otp = first_otpauth_line_of(notes.text().isNull() ? QByteArrayView("", 0) : notes.text());
        e.otp = QString::fromUtf8(otp);
        if (c.favourite)
            e.tags = {QStringLiteral("Favorite")};
        // An id without a folder falls back to the top, because build visits only known folders
        // and would never reach entries filed under another id.
        const qint64 folder = c.folder_id && byId.contains(*c.folder_id) ? *c.folder_id : 0;
        entries[folder].append(std::move(e));
        ++done;
    }
    // The lambda receives itself as self in order to recurse. The recursion ends because parentOf
    // has broken every cycle and gives each folder exactly one place.
    const auto build = [&](qint64 id, KdbxGroup &g, auto &&self) -> void {
        g.entries = entries.value(id);
        for (qint64 child : children.value(id)) {
            KdbxGroup sub;
            sub.uuid = QUuid::createUuid();
            sub.name = byId.value(child)->name;
            self(child, sub, self);
            g.groups.append(std::move(sub));
        }
    };
    build(0, db.root, build);
    if (exported)
        *exported = done;
    if (left_out)
        *left_out = skipped;
    return db;
}

ExportResult write_kdbx_export(const QString &target, const QString &vault_path, const VaultSnapshot &vault,
                               const EncryptionService &service, const QString &password, const QByteArray &key_file,
                               const KdbxWriteOptions &options)
{
    ExportResult r;
    // The target is checked before anything is decrypted.
    r.error = refuse_target(target, vault_path);
    if (!r.error.isEmpty())
        return r;
    if (password.isEmpty() && key_file.isEmpty()) {
        r.error = QStringLiteral("Choose a password for the KeePass file.");
        return r;
    }
    QByteArray bytes;
    try {
        const KdbxDatabase db = kdbx_export_database(vault, service, &r.exported, &r.left_out);
        bytes = write_kdbx(db, password, key_file, options);
    } catch (const KdbxError &e) {
        // The count was already filled in when the writer threw, so it is reset: no entry reached
        // a file. Exceptions other than KdbxError pass through to the caller.
        r.exported = 0;
        r.error = e.message();
        return r;
    }
    r.error = write_private_file(target, bytes);
    if (!r.error.isEmpty()) {
        r.exported = 0;
        return r;
    }
    r.ok = true;
    // On success error can still carry a notice, so callers must judge the outcome by ok and not
    // by an empty error.
    if (r.left_out > 0)
        r.error = r.left_out == 1 ? QStringLiteral("1 credential could not be decrypted and was left out.")
                                  : QStringLiteral("%1 credentials could not be decrypted and were left out.")
                                        .arg(r.left_out);
    return r;
}

} // namespace kestrune::transfer
