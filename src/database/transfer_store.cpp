// The storage side of importing and exporting: one read of an account's
// folders and stored credentials, and the bulk insert of an import.
#include "database/db_manager.h"

#include "database/connection.h"
#include "services/encryption_service.h"

#include <SQLiteCpp/Statement.h>

#include <cstdint>

namespace kestrune {

namespace {

QString text_or_empty(const SQLite::Column &col)
{
    if (col.isNull())
        return QString(QLatin1String(""));
    return QString::fromUtf8(col.getText(), col.getBytes());
}

std::optional<qint64> int_or_null(const SQLite::Column &col)
{
    if (col.isNull())
        return std::nullopt;
    return col.getInt64();
}

VaultSnapshot read_snapshot(SQLite::Database &db, qint64 user_id)
{
    VaultSnapshot snap;
    SQLite::Statement folders(db, "SELECT id, name, parent_id FROM folders WHERE user_id = ? ORDER BY id");
    folders.bind(1, static_cast<std::int64_t>(user_id));
    while (folders.executeStep()) {
        StoredFolder f;
        f.id = folders.getColumn(0).getInt64();
        f.name = text_or_empty(folders.getColumn(1));
        f.parent_id = int_or_null(folders.getColumn(2));
        snap.folders.push_back(std::move(f));
    }
    SQLite::Statement creds(db, "SELECT id, service_name, username, email, website, password_blob, notes_blob, "
                                "folder_id, is_favourite, is_deleted FROM credentials WHERE user_id = ? ORDER BY id");
    creds.bind(1, static_cast<std::int64_t>(user_id));
    while (creds.executeStep()) {
        StoredCredential c;
        c.id = creds.getColumn(0).getInt64();
        c.service_name = text_or_empty(creds.getColumn(1));
        c.username = text_or_empty(creds.getColumn(2));
        c.email = text_or_empty(creds.getColumn(3));
        c.website = text_or_empty(creds.getColumn(4));
        c.password_blob = db::column_bytes(creds.getColumn(5)).value_or(QByteArray());
        c.notes_blob = db::column_bytes(creds.getColumn(6)).value_or(QByteArray());
        c.folder_id = int_or_null(creds.getColumn(7));
        c.favourite = !creds.getColumn(8).isNull() && creds.getColumn(8).getInt64() != 0;
        c.deleted = !creds.getColumn(9).isNull() && creds.getColumn(9).getInt64() != 0;
        snap.credentials.push_back(std::move(c));
    }
    return snap;
}

void bind_time(SQLite::Statement &st, int index, const QString &stamp)
{
    if (stamp.isEmpty())
        st.bind(index);  // NULL: COALESCE takes the time of storing
    else
        db::bind_text(st, index, stamp);
}

} // namespace

VaultSnapshot DatabaseManager::get_transfer_snapshot(qint64 user_id)
{
    return db::run_operation(db_path_, db::Access::Read,
                             [&](SQLite::Database &db) { return read_snapshot(db, user_id); });
}

ImportStored DatabaseManager::import_credentials(qint64 user_id,
                                                 const std::function<ImportBatch(const VaultSnapshot &)> &plan)
{
    const EncryptionService *service = get_encryption_service();
    if (!service)
        throw StorageError("The vault is locked; nothing was imported.");
    const QByteArray salt = service->salt();
    return db::run_operation(db_path_, db::Access::Write, [&](SQLite::Database &db) {
        // The tokens the plan makes are under the current key: refuse if
        // another instance has changed the account's key meanwhile.
        db::ensure_vault_key_current(db, user_id, salt);
        // Planned against what the file holds now, under the write lock, so
        // no other instance's change slips between the look and the insert.
        const ImportBatch batch = plan(read_snapshot(db, user_id));
        ImportStored stored;

        std::vector<qint64> new_ids;
        new_ids.reserve(batch.folders.size());
        SQLite::Statement folder(db, "INSERT INTO folders (name, color, parent_id, user_id, icon, created_at, "
                                     "updated_at) VALUES (?, ?, ?, ?, ?, datetime('now', 'localtime'), "
                                     "datetime('now', 'localtime'))");
        for (const NewFolder &f : batch.folders) {
            db::bind_text(folder, 1, f.name);
            folder.bind(2, DEFAULT_FOLDER_COLOR);
            if (f.parent_new >= 0 && std::size_t(f.parent_new) < new_ids.size())
                folder.bind(3, static_cast<std::int64_t>(new_ids[std::size_t(f.parent_new)]));
            else if (f.parent_id > 0)
                folder.bind(3, static_cast<std::int64_t>(f.parent_id));
            else
                folder.bind(3);
            folder.bind(4, static_cast<std::int64_t>(user_id));
            folder.bind(5, DEFAULT_FOLDER_ICON);
            folder.exec();
            folder.reset();
            new_ids.push_back(db.getLastInsertRowid());
        }
        stored.folders_created = int(new_ids.size());

        SQLite::Statement ins(db, "INSERT INTO credentials (service_name, username, email, website, folder_id, "
                                  "user_id, is_favourite, is_deleted, password_blob, notes_blob, created_at, "
                                  "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                  "COALESCE(?, datetime('now', 'localtime')), "
                                  "COALESCE(?, datetime('now', 'localtime')))");
        for (const NewCredential &c : batch.credentials) {
            db::bind_text(ins, 1, c.service_name);
            db::bind_text(ins, 2, c.username);
            db::bind_text(ins, 3, c.email);
            db::bind_text(ins, 4, c.website);
            if (c.folder_new >= 0 && std::size_t(c.folder_new) < new_ids.size())
                ins.bind(5, static_cast<std::int64_t>(new_ids[std::size_t(c.folder_new)]));
            else if (c.folder_id > 0)
                ins.bind(5, static_cast<std::int64_t>(c.folder_id));
            else
                ins.bind(5);
            ins.bind(6, static_cast<std::int64_t>(user_id));
            ins.bind(7, c.favourite ? 1 : 0);
            ins.bind(8, c.deleted ? 1 : 0);
            db::bind_blob(ins, 9, c.password_blob);
            db::bind_blob(ins, 10, c.notes_blob);
            bind_time(ins, 11, c.created_at);
            bind_time(ins, 12, c.updated_at.isEmpty() ? c.created_at : c.updated_at);
            ins.exec();
            ins.reset();
            ++stored.credentials_stored;
        }
        return stored;
    });
}

} // namespace kestrune
