// The storage side of importing and exporting: one read of an account's
// folders and stored credentials, and the bulk insert of an import.
#include "database/db_manager.h"

#include "database/connection.h"
#include "services/encryption_service.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>

namespace kestrune {

namespace {

QString text_or_empty(const SQLite::Column &col)
{
    if (col.isNull())
        return QString(QLatin1String(""));
    // The byte count is passed along, so text with a zero byte inside is not cut short there.
    return QString::fromUtf8(col.getText(), col.getBytes());
}

// Keeps "no folder" apart from an id, where getInt64 alone would turn NULL into 0.
std::optional<qint64> int_or_null(const SQLite::Column &col)
{
    if (col.isNull())
        return std::nullopt;
    return col.getInt64();
}

// Reads only rows of the given account; rows whose user_id is NULL do not appear. The export and
// the planning of an import both get their view of the file from here.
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
    // The column numbers below follow the order of this list, so a column put in the middle shifts
    // all those after it.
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
        // A column without a value becomes an empty array, so a reader of the snapshot cannot tell
        // NULL from empty.
        c.password_blob = db::column_bytes(creds.getColumn(5)).value_or(QByteArray());
        c.notes_blob = db::column_bytes(creds.getColumn(6)).value_or(QByteArray());
        c.folder_id = int_or_null(creds.getColumn(7));
        // The column has a default but no NOT NULL, so NULL can occur and counts as false. Any
        // number other than 0 counts as true.
        c.favourite = !creds.getColumn(8).isNull() && creds.getColumn(8).getInt64() != 0;
        c.deleted = !creds.getColumn(9).isNull() && creds.getColumn(9).getInt64() != 0;
        snap.credentials.push_back(std::move(c));
    }
    return snap;
}

} // namespace

// Needs no encryption service: the tokens are passed on as they are stored.
VaultSnapshot DatabaseManager::get_transfer_snapshot(qint64 user_id)
{
    return db::run_operation(db_path_, db::Access::Read,
                             [&](SQLite::Database &db) { return read_snapshot(db, user_id); });
}

// Runs the caller's plan on a fresh snapshot, then inserts its folders before its credentials,
// because a credential may refer to a folder that gets its id only here. An exception from the
// plan or from an insert ends the whole operation.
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

        // Entry i is the row id given to batch.folders[i]. If folder 0 is stored as row 12, a
        // later folder with parent_new 0 gets parent_id 12.
        std::vector<qint64> new_ids;
        new_ids.reserve(batch.folders.size());
        SQLite::Statement folder(db, "INSERT INTO folders (name, color, parent_id, user_id, icon, created_at, "
                                     "updated_at, uuid) VALUES (?, ?, ?, ?, ?, datetime('now', 'localtime'), "
                                     "datetime('now', 'localtime'), lower(hex(randomblob(16))))");
        for (const NewFolder &f : batch.folders) {
            db::bind_text(folder, 1, f.name);
            folder.bind(2, DEFAULT_FOLDER_COLOR);
            // A folder's own index, or a later one, is not in new_ids yet and fails the size test,
            // so a parent must come before its children in the batch. The choice then falls to
            // parent_id, and after that to NULL. The NULL is bound explicitly because a reset
            // keeps old bindings, and the previous folder's parent would otherwise remain.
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
            // Must be read right after the insert, before another one replaces the connection's
            // last row id.
            new_ids.push_back(db.getLastInsertRowid());
        }
        stored.folders_created = int(new_ids.size());

        // The time of the import, as SQLite gives it, once for every row without times of its own.
        SQLite::Statement clock(db, "SELECT datetime('now', 'localtime')");
        clock.executeStep();
        // Every row without times is bound to the bytes of this string, so it has to outlive the
        // loop and stay unchanged.
        const std::string now = clock.getColumn(0).getString();

        // The raw statement with static bindings: ten thousand rows should
        // cost their bytes, not three copies of each.
        sqlite3 *handle = db.getHandle();
        sqlite3_stmt *raw = nullptr;
        // Fourteen columns take twelve parameters: ?12 is used again, so password_changed_at
        // equals updated_at, and the uuid is made by SQLite.
        const int prc = sqlite3_prepare_v2(handle,
                                           "INSERT INTO credentials (service_name, username, email, website, folder_id, "
                                           "user_id, is_favourite, is_deleted, password_blob, notes_blob, created_at, "
                                           "updated_at, password_changed_at, uuid) "
                                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?12, lower(hex(randomblob(16))))",
                                           -1, &raw, nullptr);
        // Takes ownership before the result is checked, so each way out finalizes the statement.
        // Finalizing a null pointer does nothing.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> ins(raw, sqlite3_finalize);
        if (prc != SQLITE_OK)
            throw SQLite::Exception(handle, prc);
        sqlite3_stmt *st = ins.get();
        // SQLite stores NULL when it is given a null pointer. Pointing at this byte with length 0
        // makes an empty value an empty text or blob, which also satisfies the NOT NULL on
        // service_name.
        static const char zero = 0;
        // SQLITE_STATIC means SQLite keeps only the pointer, so the bytes passed in must stay
        // alive and unchanged until the row has been stepped. A temporary must not be handed to
        // this or to blob.
        auto text = [&](int index, const QByteArray &utf8) {
            sqlite3_bind_text(st, index, utf8.isEmpty() ? &zero : utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        };
        auto blob = [&](int index, const QByteArray &bytes) {
            sqlite3_bind_blob(st, index, bytes.isEmpty() ? static_cast<const void *>(&zero) : bytes.constData(),
                              int(bytes.size()), SQLITE_STATIC);
        };
        for (const NewCredential &c : batch.credentials) {
            // Named variables, because the converted bytes must last until the step further down.
            const QByteArray name = c.service_name.toUtf8(), user = c.username.toUtf8(), email = c.email.toUtf8(),
                             site = c.website.toUtf8();
            const QByteArray created = c.created_at.isEmpty() ? QByteArray() : c.created_at.toUtf8();
            // With only created_at given, both columns get that time. With only updated_at given,
            // created_at gets the time of the import. With neither, both get the time of the
            // import.
            const QByteArray updated = c.updated_at.isEmpty() ? created : c.updated_at.toUtf8();
            text(1, name);
            text(2, user);
            text(3, email);
            text(4, site);
            // A new folder takes precedence over an existing one: with new_ids 12 and 13,
            // folder_new 1 stores 13 whatever folder_id says. An index outside the list falls back
            // to folder_id.
            if (c.folder_new >= 0 && std::size_t(c.folder_new) < new_ids.size())
                sqlite3_bind_int64(st, 5, new_ids[std::size_t(c.folder_new)]);
            else if (c.folder_id > 0)
                sqlite3_bind_int64(st, 5, c.folder_id);
            else
                sqlite3_bind_null(st, 5);
            sqlite3_bind_int64(st, 6, user_id);
            sqlite3_bind_int(st, 7, c.favourite ? 1 : 0);
            sqlite3_bind_int(st, 8, c.deleted ? 1 : 0);
            blob(9, c.password_blob);
            blob(10, c.notes_blob);
            sqlite3_bind_text(st, 11, created.isEmpty() ? now.data() : created.constData(),
                              int(created.isEmpty() ? now.size() : std::size_t(created.size())), SQLITE_STATIC);
            sqlite3_bind_text(st, 12, updated.isEmpty() ? now.data() : updated.constData(),
                              int(updated.isEmpty() ? now.size() : std::size_t(updated.size())), SQLITE_STATIC);
            // An insert that returns no rows ends in SQLITE_DONE; anything else is an error and
            // stops the import at this row.
            const int rc = sqlite3_step(st);
            if (rc != SQLITE_DONE)
                throw SQLite::Exception(handle, rc);
            // The reset allows the next round but keeps the bindings, which point into this
            // round's variables. Every parameter must therefore be bound again before the next
            // step.
            sqlite3_reset(st);
            ++stored.credentials_stored;
        }
        return stored;
    });
}

} // namespace kestrune
