// Import from other password managers' CSV exports and export to CSV: the
// bridge checks the session, hands the work to src/transfer, reloads, emits.
#include "controllers/main_controller_p.h"

#include "core/config.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "transfer/exporter.h"
#include "transfer/importer.h"
#include "transfer/kdbx_export.h"

#include <QFile>

#include <QDate>
#include <QFileInfo>

namespace kestrune {

namespace {

const QString K_OK = QStringLiteral("ok");
const QString K_ERROR = QStringLiteral("error");
const QString K_FORMAT = QStringLiteral("format");

const QString REASON_LOCKED = QStringLiteral("The vault is locked. Unlock it first.");
// Handed to run_slot as the fallback, so this is the answer when a transfer body throws.
const QString REASON_STORAGE = QStringLiteral("The vault file could not be read or written; nothing was changed.");

// Starts with each key a preview can carry, at zero or empty, so a refused preview has the same
// shape as a full one. QVariantMap::insert replaces a value, which lets previewImport fill in what
// it learns step by step.
QVariantMap preview_result(bool ok, const QString &error)
{
    return QVariantMap{{K_OK, ok},
                       {K_ERROR, error},
                       {K_FORMAT, QString()},
                       {QStringLiteral("columns"), QStringList()},
                       {QStringLiteral("mapping"), QVariantMap()},
                       {QStringLiteral("ignored"), QStringList()},
                       {QStringLiteral("kept"), QStringList()},
                       {QStringLiteral("password_missing"), false},
                       {QStringLiteral("rows"), 0},
                       {QStringLiteral("skipped"), 0},
                       {QStringLiteral("new"), 0},
                       {QStringLiteral("duplicates"), 0},
                       {QStringLiteral("empty"), 0},
                       {QStringLiteral("folders"), 0},
                       {QStringLiteral("too_deep"), 0},
                       {QStringLiteral("sample"), QVariantList()},
                       {QStringLiteral("history"), 0},
                       {QStringLiteral("attachments"), 0}};
}

// Same pattern as preview_result: importCredentials overwrites these values as it goes, and those
// it never reaches stay zero or empty.
QVariantMap import_result(bool ok, const QString &error)
{
    return QVariantMap{{K_OK, ok},
                       {K_ERROR, error},
                       {K_FORMAT, QString()},
                       {QStringLiteral("imported"), 0},
                       {QStringLiteral("duplicates"), 0},
                       {QStringLiteral("empty"), 0},
                       {QStringLiteral("skipped"), 0},
                       {QStringLiteral("folders_created"), 0},
                       {QStringLiteral("backup"), QString()},
                       {QStringLiteral("history"), 0},
                       {QStringLiteral("attachments"), 0}};
}

// source.kdbx is unset for a CSV file, and both counts are then 0.
void insert_kdbx_counts(QVariantMap &out, const transfer::ImportSource &source)
{
    out.insert(QStringLiteral("history"), source.kdbx ? source.kdbx->history : 0);
    out.insert(QStringLiteral("attachments"), source.kdbx ? source.kdbx->attachments : 0);
}

QVariantMap export_result(bool ok, const QString &error)
{
    return QVariantMap{{K_OK, ok}, {K_ERROR, error}, {QStringLiteral("exported"), 0}, {QStringLiteral("path"), QString()}};
}

} // namespace

// The shorter overloads of preview, import and export only add empty maps and end in the
// three-argument versions, where the session is checked and the work runs under run_slot.
QVariantMap MainController::previewImport(const QString &file)
{
    return previewImport(file, QVariantMap());
}

QVariantMap MainController::previewImport(const QString &file, const QVariantMap &mapping)
{
    return previewImport(file, mapping, QVariantMap());
}

QVariantMap MainController::importCredentials(const QString &file, const QVariantMap &mapping)
{
    return importCredentials(file, mapping, QVariantMap());
}

QVariantMap MainController::exportCredentials(const QString &file, const QString &masterPassword)
{
    return exportCredentials(file, masterPassword, QVariantMap());
}

// A dry run: it opens the file and plans against a snapshot of the vault as it is now, but stores
// nothing. importCredentials plans again for itself, so the counts shown here may differ from the
// import's if the vault changes in between.
QVariantMap MainController::previewImport(const QString &file, const QVariantMap &mapping, const QVariantMap &options)
{
    return run_slot(preview_result(false, REASON_STORAGE), [&] {
        touch();
        const EncryptionService *service = get_encryption_service();
        if (!_is_unlocked() || !service)
            return preview_result(false, REASON_LOCKED);
        const transfer::ImportSource source = transfer::open_source(file, mapping, false, options);
        QVariantMap out = preview_result(source.ok, source.error);
        out.insert(K_FORMAT, source.kdbx_format);  // a KeePass file is named even when it does not open
        if (!source.ok)
            return out;
        const transfer::Plan plan =
            transfer::make_plan(source, db_->get_transfer_snapshot(*active_user_id_), *service);
        // Replaces the KeePass-only name set above, now that the source is known to be readable.
        out.insert(K_FORMAT, transfer::source_format_name(source));
        insert_kdbx_counts(out, source);
        out.insert(QStringLiteral("columns"), source.table.header());
        out.insert(QStringLiteral("mapping"), transfer::mapping_to_map(source.reader.mapping));
        out.insert(QStringLiteral("ignored"), source.recognised.ignored);
        out.insert(QStringLiteral("kept"), transfer::kept_names(source.reader));
        // The mapping holds a column position for each field, and a negative one means no column.
        // A CSV with the password in column 0 gives false, one with -1 gives true; a KeePass file
        // has no columns to miss, so it always gives false.
        out.insert(QStringLiteral("password_missing"),
                   !source.kdbx && source.reader.mapping[std::size_t(transfer::Field::Password)] < 0);
        out.insert(QStringLiteral("rows"), plan.rows);
        out.insert(QStringLiteral("skipped"), plan.skipped);
        out.insert(QStringLiteral("new"), int(plan.accepted.size()));
        out.insert(QStringLiteral("duplicates"), plan.duplicates);
        out.insert(QStringLiteral("empty"), plan.empty);
        out.insert(QStringLiteral("folders"), int(plan.new_folders.size()));
        out.insert(QStringLiteral("too_deep"), plan.too_deep);
        out.insert(QStringLiteral("sample"), plan.sample);
        return out;
    });
}

// Works in three steps: plan on a snapshot, back up the vault, then store through a callback that
// is given the vault's state at that moment. The first plan is reused if that state still matches
// the snapshot; otherwise the callback makes a new one.
QVariantMap MainController::importCredentials(const QString &file, const QVariantMap &mapping,
                                              const QVariantMap &options)
{
    return run_slot(import_result(false, REASON_STORAGE), [&] {
        touch();
        const EncryptionService *service = get_encryption_service();
        if (!_is_unlocked() || !service)
            return import_result(false, REASON_LOCKED);
        const transfer::ImportSource source = transfer::open_source(file, mapping, true, options);
        QVariantMap out = import_result(source.ok, source.error);
        out.insert(K_FORMAT, source.kdbx_format);
        if (!source.ok)
            return out;
        out.insert(K_FORMAT, transfer::source_format_name(source));
        insert_kdbx_counts(out, source);
        // Copied out once, so the snapshot and the store work on the same account.
        const qint64 user_id = *active_user_id_;

        // A first look tells whether anything will be stored at all: a file
        // that adds nothing leaves the vault, and its backups, as they are.
        const VaultSnapshot seen = db_->get_transfer_snapshot(user_id);
        const transfer::Plan look = transfer::make_plan(source, seen, *service);
        if (look.accepted.empty()) {
            out.insert(QStringLiteral("duplicates"), look.duplicates);
            out.insert(QStringLiteral("empty"), look.empty);
            out.insert(QStringLiteral("skipped"), look.skipped);
            return out;
        }
        // Taken after the early return above and before the first write, so the copy shows the
        // vault without the imported rows. An empty path tells the view that no backup was made;
        // the import goes on either way.
        out.insert(QStringLiteral("backup"), _backup_before_import());

        // Start with the first look's counts and are captured by reference, so a second plan can
        // correct them. Say the look found 10 new rows and 2 duplicates, and another window then
        // stored one of the 10: the new plan has 9 and 3, and the result reports 3 duplicates.
        int duplicates = look.duplicates, empty = look.empty, skipped = look.skipped;
        const ImportStored stored = db_->import_credentials(user_id, [&](const VaultSnapshot &vault) {
            // Planned again only when another window changed the vault meanwhile.
            if (transfer::same_for_planning(vault, seen))
                return transfer::make_batch(look, *service);
            // Reusing the old plan here could store a row twice that another window has just
            // added, or rely on a folder that is gone.
            const transfer::Plan plan = transfer::make_plan(source, vault, *service);
            duplicates = plan.duplicates;
            empty = plan.empty;
            skipped = plan.skipped;
            return transfer::make_batch(plan, *service);
        });
        // Taken from what storage reports, not from the plan's size.
        out.insert(QStringLiteral("imported"), stored.credentials_stored);
        out.insert(QStringLiteral("duplicates"), duplicates);
        out.insert(QStringLiteral("empty"), empty);
        out.insert(QStringLiteral("skipped"), skipped);
        out.insert(QStringLiteral("folders_created"), stored.folders_created);
        // Folders can be created even when no credential was stored, so either count is reason
        // enough to reload the listing.
        if (stored.credentials_stored > 0 || stored.folders_created > 0)
            load_from_db();
        return out;
    });
}

// An empty local path answers false without a look at the disk. QFileInfo::exists is also true for
// a directory, not just for a file.
bool MainController::exportTargetExists(const QString &file)
{
    const QString path = transfer::local_path(file);
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString MainController::suggestedExportName()
{
    return transfer::suggested_export_name(QDate::currentDate());
}

// An unlocked vault is not enough here: the master password is asked for again. The cheap refusals
// come first, so a locked vault or an unknown format never uses up one of the counted password
// tries, and nothing is written until each check has passed.
QVariantMap MainController::exportCredentials(const QString &file, const QString &masterPassword,
                                              const QVariantMap &options)
{
    return run_slot(export_result(false, REASON_STORAGE), [&] {
        touch();
        const EncryptionService *service = get_encryption_service();
        if (!_is_unlocked() || !service)
            return export_result(false, REASON_LOCKED);
        // The default applies only when the key is absent: no options at all means CSV, while an
        // empty format string is refused as unknown.
        const QString format = options.value(QStringLiteral("format"), QStringLiteral("csv")).toString();
        if (format != QLatin1String("csv") && format != QLatin1String("kdbx"))
            return export_result(false, QStringLiteral("Unknown export format \"%1\".").arg(format));
        QString reason;
        if (!_check_master_password(masterPassword, &reason))
            return export_result(false, reason);
        const QString path = transfer::local_path(file);
        transfer::ExportResult written;
        if (format == QLatin1String("kdbx")) {
            QByteArray keyFile;
            const QString keyPath = transfer::local_path(options.value(QStringLiteral("key_file")).toString());
            // Without a key path, keyFile stays empty and the export goes on with the password
            // option alone.
            if (!keyPath.isEmpty()) {
                QFile f(keyPath);
                // Tested from left to right: the size is checked before readAll, so a huge file is
                // never loaded into memory. The limit is 16,777,216 bytes, and a file of exactly
                // that size still passes. A file with no content and a failed read both leave an
                // empty array and are refused alike.
                if (!f.open(QIODevice::ReadOnly) || f.size() > 16 * 1024 * 1024 || (keyFile = f.readAll()).isEmpty())
                    return export_result(false, QStringLiteral("The key file could not be read."));
            }
            kdbx::KdbxWriteOptions write;
            write.kdf = transfer::export_kdf();
            written = transfer::write_kdbx_export(path, db_->db_path(), db_->get_transfer_snapshot(*active_user_id_),
                                                  *service, options.value(QStringLiteral("password")).toString(),
                                                  keyFile, write);
        } else {
            written = transfer::write_export(path, db_->db_path(), db_->get_transfer_snapshot(*active_user_id_), *service);
        }
        QVariantMap out = export_result(written.ok, written.error);
        out.insert(QStringLiteral("exported"), written.exported);
        // The path is reported only for a finished export; after a failed one it stays empty and
        // error holds the reason.
        if (written.ok)
            out.insert(QStringLiteral("path"), path);
        return out;
    });
}

// Needs an active account, as the id is dereferenced unchecked; exportCredentials makes sure of it
// by testing for an unlocked vault first. The reason is written only when the answer is false.
bool MainController::_check_master_password(const QString &password, QString *reason)
{
    if (lockout_.locked_out()) {
        *reason = QStringLiteral("Too many wrong master passwords. Try again in %1 seconds.").arg(lockout_.remaining());
        // Returns before the password is compared, so a try during the lockout neither succeeds
        // nor adds to the count.
        return false;
    }
    // The same count and lockout as a wrong unlock (verifyMasterPassword's rule).
    if (_note_master_check(db_->verify_password(*active_user_id_, password)))
        return true;
    *reason = QStringLiteral("Wrong master password; nothing was exported.");
    return false;
}

// Announces the new backup at once, before the import stores anything, so the list of backups is
// current even if the import then fails. When no backup could be made, there is no signal and the
// path is empty.
QString MainController::_backup_before_import()
{
    QString path;
    if (db_->backup_vault_automatic(QStringLiteral("pre-import"), &path)) {
        Q_EMIT backupsChanged();
        return path;
    }
    return {};
}

} // namespace kestrune
