// Listing the account's backups and restoring its own rows from one.
#include "database/db_manager.h"

#include "database/backup_copies.h"
#include "database/connection.h"
#include "database/vault_files.h"
#include "services/encryption_service.h"
#include "services/password_hasher.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <SQLiteCpp/Exception.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune {
namespace {

// The known columns of a copy's table, each read as it is or as NULL when
// the copy's layout predates it. Names come only from this file's literals.
std::string select_known(SQLite::Database &copy, const char *table, std::initializer_list<const char *> columns,
                         const char *where)
{
    // A table that does not exist yields no rows here, so the set stays empty; the SELECT built
    // below then fails when it is prepared, and its exception reaches the caller.
    QSet<QString> present;
    {
        // SQLite cannot bind an identifier as a parameter, so the table name is joined into the
        // text.
        SQLite::Statement info(copy, std::string("PRAGMA table_info(") + table + ")");
        while (info.executeStep())
            present.insert(QString::fromStdString(info.getColumn(1).getString()));
    }
    std::string sql = "SELECT ";
    bool first = true;
    for (const char *c : columns) {
        if (!first)
            sql += ", ";
        first = false;
        // The literal NULL holds the missing column's place, so the getColumn indexes in
        // read_account fit old and new layouts alike. Asked for id, name and uuid on a table
        // without uuid, this gives "SELECT id, name, NULL FROM folders WHERE ...".
        sql += present.contains(QLatin1String(c)) ? std::string(c) : std::string("NULL");
    }
    // The columns used in the condition are not looked up in the set: a table without user_id
    // makes the prepared statement throw instead of returning rows of other accounts.
    return sql + " FROM " + table + " WHERE " + where;
}

// The id is a plain integer because it keys the parent and new-id maps. The other values stay
// QVariant so that a NULL in the copy can still be told apart and given its default at the insert.
struct CopyFolder {
    std::int64_t id = 0;
    QVariant name, color, parent_id, icon, created_at, updated_at, uuid;
};

// One credentials row. The id stays a QVariant because it may be NULL; its text form is what
// history and field rows are matched by.
struct CopyCredential {
    QVariant id, service_name, username, email, website, folder_id, is_favourite, is_deleted, created_at, updated_at,
        password_changed_at, uuid;
    QByteArray password;  // tokens as the copy holds them: never plaintext
    QByteArray notes;
};

// The member order matters: read_account fills this by position, with credential_id, replaced_at,
// password.
struct CopyHistory {
    QVariant credential_id, replaced_at;
    QByteArray password;  // token
};

// Filled by position too, in the order credential_id, position, name, hidden, value.
struct CopyField {
    QVariant credential_id, position, name, hidden;
    QByteArray value;  // token
};

// Lets read_account skip a table that a copy's layout lacks. Only a real table counts; a view of
// the same name gives false.
bool copy_has_table(SQLite::Database &copy, const char *name)
{
    SQLite::Statement st(copy, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, name);
    return st.executeStep();
}

// The account's rows in a copy, tokens not opened.
struct CopyAccount {
    // Used only when the copy's salt differs from the current one: the copy's own password is then
    // verified against it.
    QString hash;
    // Has already been through effective_vault_salt, so an account stored without a salt compares
    // by the fallback salt and not by an empty value.
    QByteArray salt;
    std::vector<CopyFolder> folders;
    std::vector<CopyCredential> credentials;
    std::vector<CopyHistory> history;  // oldest first
    std::vector<CopyField> fields;
    std::vector<std::pair<QString, QVariant>> settings;
};

// Loads the account into memory in full, so the copy can be closed before the write transaction on
// the vault begins. Expects copy_holds_account to have accepted the copy; a layout it cannot query
// raises an exception, which restore_backup reports as a damaged backup.
CopyAccount read_account(SQLite::Database &copy, qint64 user_id)
{
    CopyAccount out;
    const auto uid = static_cast<std::int64_t>(user_id);
    {
        SQLite::Statement st(copy, "SELECT master_password_hash, vault_salt FROM users WHERE id = ?");
        st.bind(1, uid);
        if (st.executeStep()) {
            out.hash = db::column_variant(st.getColumn(0)).toString();
            out.salt = db::effective_vault_salt(db::column_bytes(st.getColumn(1)));
        }
    }
    {
        // The order of this list fixes the column indexes read below; a new column belongs at the
        // end, or the indexes must move with it.
        SQLite::Statement st(copy, select_known(copy, "folders",
                                                {"id", "name", "color", "parent_id", "icon", "created_at", "updated_at",
                                                 "uuid"},
                                                "user_id = ? ORDER BY id"));
        st.bind(1, uid);
        while (st.executeStep()) {
            CopyFolder f;
            f.id = st.getColumn(0).getInt64();
            f.name = db::column_variant(st.getColumn(1));
            f.color = db::column_variant(st.getColumn(2));
            f.parent_id = db::column_variant(st.getColumn(3));
            f.icon = db::column_variant(st.getColumn(4));
            f.created_at = db::column_variant(st.getColumn(5));
            f.updated_at = db::column_variant(st.getColumn(6));
            f.uuid = db::column_variant(st.getColumn(7));
            out.folders.push_back(std::move(f));
        }
    }
    {
        // The id is not first here: it is column 11, after updated_at. The getColumn numbers below
        // follow this list and not the table's own order.
        SQLite::Statement st(copy, select_known(copy, "credentials",
                                                {"service_name", "username", "email", "password_blob", "website",
                                                 "notes_blob", "folder_id", "is_favourite", "is_deleted", "created_at",
                                                 "updated_at", "id", "password_changed_at", "uuid"},
                                                "user_id = ? ORDER BY id"));
        st.bind(1, uid);
        while (st.executeStep()) {
            CopyCredential c;
            c.service_name = db::column_variant(st.getColumn(0));
            c.username = db::column_variant(st.getColumn(1));
            c.email = db::column_variant(st.getColumn(2));
            // A NULL blob becomes an empty array. The restore passes that through unopened and
            // writes it as a zero-length blob, not as NULL.
            c.password = db::column_bytes(st.getColumn(3)).value_or(QByteArray());
            c.website = db::column_variant(st.getColumn(4));
            c.notes = db::column_bytes(st.getColumn(5)).value_or(QByteArray());
            c.folder_id = db::column_variant(st.getColumn(6));
            c.is_favourite = db::column_variant(st.getColumn(7));
            c.is_deleted = db::column_variant(st.getColumn(8));
            c.created_at = db::column_variant(st.getColumn(9));
            c.updated_at = db::column_variant(st.getColumn(10));
            c.id = db::column_variant(st.getColumn(11));
            c.password_changed_at = db::column_variant(st.getColumn(12));
            c.uuid = db::column_variant(st.getColumn(13));
            out.credentials.push_back(std::move(c));
        }
    }
    if (copy_has_table(copy, "credential_history")) {
        // The rows are inserted again in this order, with ids newly given, so the order by id is
        // what carries the sequence of earlier passwords over.
        SQLite::Statement st(copy, select_known(copy, "credential_history",
                                                {"credential_id", "replaced_at", "password_blob"},
                                                "user_id = ? ORDER BY id"));
        st.bind(1, uid);
        while (st.executeStep())
            out.history.push_back({db::column_variant(st.getColumn(0)), db::column_variant(st.getColumn(1)),
                                   db::column_bytes(st.getColumn(2)).value_or(QByteArray())});
    }
    if (copy_has_table(copy, "credential_fields")) {
        SQLite::Statement st(copy, select_known(copy, "credential_fields",
                                                {"credential_id", "position", "name", "hidden", "value_blob"},
                                                "user_id = ? ORDER BY credential_id, position, id"));
        st.bind(1, uid);
        while (st.executeStep())
            out.fields.push_back({db::column_variant(st.getColumn(0)), db::column_variant(st.getColumn(1)),
                                  db::column_variant(st.getColumn(2)), db::column_variant(st.getColumn(3)),
                                  db::column_bytes(st.getColumn(4)).value_or(QByteArray())});
    }
    {
        SQLite::Statement st(copy, "SELECT key, value FROM settings WHERE user_id = ?");
        st.bind(1, uid);
        while (st.executeStep()) {
            // A NULL key reads as an empty string and is skipped below. The pin_ prefix is the
            // same one the restore's DELETE on settings spares, so the vault's present PIN rows
            // are neither removed nor overwritten.
            const QString key = db::column_variant(st.getColumn(0)).toString();
            // PIN data and counters belong to the current master password,
            // which the restore keeps.
            if (key.isEmpty() || key.startsWith(QLatin1String("pin_")))
                continue;
            out.settings.emplace_back(key, db::column_variant(st.getColumn(1)));
        }
    }
    return out;
}

// A folder's parent among the account's own folders, with every cycle a
// hostile copy could carry broken at the folder that closes it.
QHash<std::int64_t, std::int64_t> sound_parents(const std::vector<CopyFolder> &folders)
{
    // Collected first because a parent may come later in the list than its child.
    QSet<std::int64_t> ids;
    for (const CopyFolder &f : folders)
        ids.insert(f.id);
    QHash<std::int64_t, std::int64_t> parent;
    for (const CopyFolder &f : folders) {
        bool ok = false;
        const std::int64_t p = f.parent_id.toLongLong(&ok);
        // A parent that is NULL, not a number, the folder itself or not among these folders gets
        // no entry, which leaves the folder at the top level.
        if (ok && !f.parent_id.isNull() && ids.contains(p) && p != f.id)
            parent.insert(f.id, p);
    }
    // Walks up from each folder; a walk that comes back to a folder it
    // passed cuts the link that closed the loop.
    QHash<std::int64_t, int> state;  // 1 on the current walk, 2 known sound
    // With parents 1→3, 3→2 and 2→1, the walk from 1 passes 1, 3, 2 and comes back to 1. The last
    // folder passed is 2, so its link is removed: 2 becomes a top-level folder and 1→3→2 remains.
    for (const CopyFolder &f : folders) {
        std::vector<std::int64_t> walk;
        std::int64_t at = f.id;
        while (true) {
            // A folder not visited yet gives 0, the default of value().
            const int s = state.value(at);
            if (s == 2)
                break;
            if (s == 1) {
                // State 1 can only come from this same walk, since each walk ends by marking its
                // folders 2. So the list is not empty here, and its last entry is the folder whose
                // parent link led back.
                parent.remove(walk.back());
                break;
            }
            state.insert(at, 1);
            walk.push_back(at);
            const auto up = parent.constFind(at);
            if (up == parent.constEnd())
                break;
            at = *up;
        }
        // After a possible cut, each folder of the walk leads up to a top-level folder. Marking
        // them 2 lets later walks stop here, so no folder is walked twice.
        for (std::int64_t w : walk)
            state.insert(w, 2);
    }
    return parent;
}

// Thrown inside the transaction to roll it back: a field did not open.
struct Undecryptable {};

// For columns whose default is filled in from C++; the timestamps and uuids get theirs from
// COALESCE in the SQL.
QVariant or_default(const QVariant &v, const QVariant &fallback)
{
    return v.isNull() || !v.isValid() ? fallback : v;
}

} // namespace

// Opens each copy in turn and keeps those that hold this account, newest first as backup_copies_of
// returns them. A copy that cannot be opened is left out without an error, and an unknown user id
// gives an empty list.
QVariantList DatabaseManager::list_backups(qint64 user_id)
{
    const std::optional<QVariantMap> me = get_user_info(user_id);
    if (!me)
        return {};
    // The e-mail is matched together with the id, so a copy in which the same id belongs to
    // another e-mail is not listed.
    const QString email = me->value(QStringLiteral("email")).toString();
    const QString stem = QFileInfo(db_path_).completeBaseName();
    QVariantList out;
    for (const QFileInfo &f : db::backup_copies_of(db_path_)) {
        bool holds = false;
        try {
            // Opened read-only, as writable is left at its default. The connection closes at the
            // end of the try block, before the next file is opened.
            SQLite::Database copy = db::open_backup_copy(f.absoluteFilePath());
            holds = db::copy_holds_account(copy, user_id, email);
        } catch (const std::exception &) {
            holds = false;
        }
        if (!holds)
            continue;
        // The time shown is the file's last modification, not the timestamp in its name.
        out.append(QVariantMap{{QStringLiteral("file"), f.absoluteFilePath()},
                               {QStringLiteral("created"),
                                f.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                               {QStringLiteral("size"), f.size()},
                               {QStringLiteral("kind"), db::backup_kind_of(f.fileName(), stem)}});
    }
    return out;
}

// Replaces the account's folders, credentials, history, fields and settings with those of the
// copy; nothing is merged. The order is: check the request, read the copy into memory, settle its
// key, write a safety copy, then delete and insert in one transaction. A return before that
// transaction leaves the vault's rows untouched, and ok is set only after the commit.
BackupRestoreResult DatabaseManager::restore_backup(const QString &file, qint64 user_id,
                                                    const QString &master_password, const EncryptionService &current,
                                                    const QString &copy_password)
{
    BackupRestoreResult result;
    if (master_password.isEmpty()) {
        result.error = QStringLiteral("The master password is needed.");
        return result;
    }
    // The current key is needed even when the copy has its own: its salt is compared with the
    // copy's, and the restored tokens are written under it.
    if (!current.has_key()) {
        result.error = QStringLiteral("Unlock the vault to restore a backup.");
        return result;
    }
    // Only a file of the backups folder: the slot must not become a way to
    // pour any file on disk into the vault.
    const QFileInfo chosen(file);
    // canonicalFilePath resolves links and ".." and is empty when the folder does not exist, which
    // the test below refuses.
    const QString dir = QFileInfo(db::backups_dir_of(db_path_)).canonicalFilePath();
    // The resolved parent folder must equal the backups folder itself, so both "backups/../x.db"
    // and "backups/sub/x.db" are refused.
    if (file.isEmpty() || !chosen.isFile() || chosen.isSymLink() || dir.isEmpty()
        || chosen.canonicalPath() != dir || chosen.suffix() != QLatin1String("db")) {
        result.error = QStringLiteral("That file is not one of this vault's backups.");
        return result;
    }
    // Asked for although the vault is already unlocked. The flag lets the caller tell this failure
    // from the others without comparing texts.
    if (!verify_password(user_id, master_password)) {
        result.error = QStringLiteral("Wrong master password; nothing was changed.");
        result.wrong_master_password = true;
        return result;
    }
    const std::optional<QVariantMap> me = get_user_info(user_id);
    if (!me) {
        result.error = QStringLiteral("The account is not in the vault.");
        return result;
    }

    CopyAccount account;
    try {
        SQLite::Database copy = db::open_backup_copy(chosen.canonicalFilePath());
        {
            // A sound database answers with exactly one row, "ok". The second executeStep makes
            // sure that no further row follows.
            SQLite::Statement check(copy, "PRAGMA integrity_check");
            if (!check.executeStep() || check.getColumn(0).getString() != "ok" || check.executeStep()) {
                result.error = QStringLiteral("The backup is damaged or is not a vault; nothing was changed.");
                return result;
            }
        }
        if (!db::copy_holds_account(copy, user_id, me->value(QStringLiteral("email")).toString())) {
            result.error = QStringLiteral("The backup holds nothing of this account; nothing was changed.");
            return result;
        }
        // The copy closes when this block ends; everything after works on the rows in memory.
        account = read_account(copy, user_id);
    } catch (const std::exception &) {
        result.error = QStringLiteral("The backup is damaged or is not a vault; nothing was changed.");
        return result;
    }

    // The copy's tokens open under the key it was made with; when the master
    // password changed since, that key comes from the copy's own password.
    std::unique_ptr<EncryptionService> copy_key;
    // Equal salts are taken to mean the same key, so the copy's password is not asked for in that
    // case.
    const bool same_key = account.salt == current.salt();
    if (!same_key) {
        if (copy_password.isEmpty()) {
            // A marker, not a sentence for the user: the salts differ and no copy password was
            // given. A second call with copy_password gets past this point.
            result.error = QStringLiteral("other_password");
            return result;
        }
        // Checked before the key is derived, so a wrong password is reported as such and not later
        // as tokens that do not open. A copy without a stored hash cannot be checked and is
        // refused.
        if (account.hash.isEmpty() || !password_hasher::verify(copy_password, account.hash)) {
            result.error = QStringLiteral("That is not the master password the backup was made with.");
            return result;
        }
        try {
            copy_key = std::make_unique<EncryptionService>(copy_password, account.salt);
        } catch (const std::exception &) {
            result.error = QStringLiteral("The backup could not be restored; the vault is as it was.");
            return result;
        }
    }
    const EncryptionService &opener = same_key ? current : *copy_key;

    QString safety;
    // Made after the checks, so a refused restore leaves no extra file, and before the
    // transaction, so it holds the rows about to be deleted.
    if (!backup_vault_automatic(QStringLiteral("safety"), &safety)) {
        result.error = QStringLiteral("The current vault could not be backed up first; nothing was changed.");
        return result;
    }
    // Set before the transaction, so the caller has the path even when the restore fails
    // afterwards.
    result.safety_copy = safety;

    const QHash<std::int64_t, std::int64_t> parents = sound_parents(account.folders);
    try {
        // The write lock is held from the start, and whatever the function throws rolls back the
        // deletes together with the inserts.
        result.restored = db::run_operation(db_path_, db::Access::Write, [&](SQLite::Database &db) {
            const auto uid = static_cast<std::int64_t>(user_id);
            // Written under the current key: it must still be the account's.
            db::ensure_vault_key_current(db, user_id, current.salt());
            // History and fields go before the credentials they refer to, and credentials before
            // folders, as foreign keys are enforced on this connection. In LIKE a bare underscore
            // matches any character; without the escape, a key such as "pinned" would be kept as
            // well.
            for (const char *sql : {"DELETE FROM credential_history WHERE user_id = ?",
                                    "DELETE FROM credential_fields WHERE user_id = ?",
                                    "DELETE FROM credentials WHERE user_id = ?", "DELETE FROM folders WHERE user_id = ?",
                                    "DELETE FROM settings WHERE user_id = ? AND key NOT LIKE 'pin\\_%' ESCAPE '\\'"}) {
                SQLite::Statement st(db, sql);
                st.bind(1, uid);
                st.exec();
            }

            // A row keeps its id unless another account's row holds it by
            // now (the account's own rows were just deleted); it then gets a
            // new one, and the references follow.
            auto free_id = [&](const char *sql, const QVariant &id) -> QVariant {
                // The lookup covers the whole table, including rows inserted a moment ago. If
                // folder 7 is taken by another account and gets 12 instead, a later folder 12 of
                // the copy finds its id in use and gets a new one too.
                bool ok = false;
                const std::int64_t value = id.toLongLong(&ok);
                // A missing, non-numeric or non-positive id counts as none, and the null result
                // lets SQLite assign one.
                if (id.isNull() || !ok || value <= 0)
                    return QVariant();
                SQLite::Statement taken(db, sql);
                taken.bind(1, value);
                return taken.executeStep() ? QVariant() : QVariant(qlonglong(value));
            };
            QHash<std::int64_t, std::int64_t> new_id;
            {
                // Folders go in without a parent, since the parent may not be inserted yet and its
                // new id is not known. The UPDATE below sets the links once new_id is complete.
                SQLite::Statement ins(db, "INSERT INTO folders (id, name, color, parent_id, user_id, icon, created_at, "
                                          "updated_at, uuid) VALUES (?, ?, ?, NULL, ?, ?, "
                                          "COALESCE(?, datetime('now', 'localtime')), ?, "
                                          "COALESCE(?, lower(hex(randomblob(16)))))");
                for (const CopyFolder &f : account.folders) {
                    db::bind_variant(ins, 1, free_id("SELECT 1 FROM folders WHERE id = ?", qlonglong(f.id)));
                    db::bind_variant(ins, 2, or_default(f.name, QString()));
                    db::bind_variant(ins, 3, or_default(f.color, QString::fromLatin1(DEFAULT_FOLDER_COLOR)));
                    ins.bind(4, uid);
                    db::bind_variant(ins, 5, or_default(f.icon, QString::fromLatin1(DEFAULT_FOLDER_ICON)));
                    db::bind_variant(ins, 6, f.created_at);
                    // Unlike created_at, this has no fallback: a NULL stays NULL.
                    db::bind_variant(ins, 7, f.updated_at);
                    db::bind_variant(ins, 8, f.uuid);
                    ins.exec();
                    ins.reset();
                    // Must be read right after the insert, before another one on this connection
                    // changes it. It gives the real id whether the old one was kept or not.
                    new_id.insert(f.id, db.getLastInsertRowid());
                }
            }
            {
                SQLite::Statement link(db, "UPDATE folders SET parent_id = ? WHERE id = ? AND user_id = ?");
                // The key is the child and the value its parent, both as ids of the copy.
                // sound_parents admits only ids from the folder list, so both are found in new_id.
                for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
                    link.bind(1, new_id.value(it.value()));
                    link.bind(2, new_id.value(it.key()));
                    link.bind(3, uid);
                    link.exec();
                    link.reset();
                }
            }

            int restored = 0;
            // ?13 uses updated_at a second time: a copy without password_changed_at takes its
            // updated_at, and the present time only if that is NULL too. The bare ? after it is
            // numbered 15, which the bind calls below rely on.
            SQLite::Statement ins(db, "INSERT INTO credentials (id, service_name, username, email, password_blob, "
                                      "website, notes_blob, folder_id, user_id, is_favourite, is_deleted, "
                                      "created_at, updated_at, password_changed_at, uuid) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                      "COALESCE(?, datetime('now', 'localtime')), "
                                      "COALESCE(?, datetime('now', 'localtime')), "
                                      "COALESCE(?, ?13, datetime('now', 'localtime')), "
                                      "COALESCE(?, lower(hex(randomblob(16)))))");
            // Keyed by text because ids are read as QVariant; an id of 5 is found as "5" from a
            // history or field row.
            QHash<QString, std::int64_t> credential_of;  // the copy's credential id to the restored one
            // Turns a token of the copy into one for the vault. It is opened even when the key is
            // the same, so a token that does not open stops the restore before the commit; with
            // the same key the original bytes are then kept.
            auto reseal = [&](const QByteArray &token) -> QByteArray {
                if (token.isEmpty())
                    return token;
                // Opened wipes the plaintext when it goes, before the next field.
                const EncryptionService::Opened opened(opener, token);
                if (opened.failed())
                    throw Undecryptable{};
                return same_key ? token : current.encrypt_utf8(opened.text());
            };
            for (const CopyCredential &c : account.credentials) {
                db::bind_variant(ins, 1, free_id("SELECT 1 FROM credentials WHERE id = ?", c.id));
                db::bind_variant(ins, 2, or_default(c.service_name, QString()));
                db::bind_variant(ins, 3, c.username);
                db::bind_variant(ins, 4, c.email);
                db::bind_blob(ins, 5, reseal(c.password));
                db::bind_variant(ins, 6, c.website);
                db::bind_blob(ins, 7, reseal(c.notes));
                bool ok = false;
                const std::int64_t folder = c.folder_id.toLongLong(&ok);
                // A credential whose folder is not among the restored ones is kept without a
                // folder. Binding NULL explicitly is needed because reset() leaves the previous
                // row's value bound.
                if (!c.folder_id.isNull() && ok && new_id.contains(folder))
                    ins.bind(8, new_id.value(folder));
                else
                    ins.bind(8);
                ins.bind(9, uid);
                ins.bind(10, c.is_favourite.toBool() ? 1 : 0);
                ins.bind(11, c.is_deleted.toBool() ? 1 : 0);
                db::bind_variant(ins, 12, c.created_at);
                db::bind_variant(ins, 13, c.updated_at);
                db::bind_variant(ins, 14, c.password_changed_at);
                db::bind_variant(ins, 15, c.uuid);
                ins.exec();
                ins.reset();
                credential_of.insert(c.id.toString(), db.getLastInsertRowid());
                // Counts credentials only, those marked deleted included; folders, history and
                // fields do not add to it.
                ++restored;
            }

            // Earlier passwords and fields follow their credential; those of
            // a credential the copy does not hold for the account are left.
            {
                SQLite::Statement hist(db, "INSERT INTO credential_history (credential_id, user_id, password_blob, "
                                           "replaced_at) VALUES (?, ?, ?, COALESCE(?, datetime('now', 'localtime')))");
                for (const CopyHistory &h : account.history) {
                    const auto to = credential_of.constFind(h.credential_id.toString());
                    // NULL is tested on its own because its text form is an empty string, which
                    // would match a credential that was read without an id.
                    if (h.credential_id.isNull() || to == credential_of.cend())
                        continue;
                    hist.bind(1, *to);
                    hist.bind(2, uid);
                    db::bind_blob(hist, 3, reseal(h.password));
                    db::bind_variant(hist, 4, h.replaced_at);
                    hist.exec();
                    hist.reset();
                }
                SQLite::Statement field(db, "INSERT INTO credential_fields (credential_id, user_id, position, name, "
                                            "value_blob, hidden) VALUES (?, ?, ?, ?, ?, ?)");
                for (const CopyField &f : account.fields) {
                    const auto to = credential_of.constFind(f.credential_id.toString());
                    if (f.credential_id.isNull() || to == credential_of.cend())
                        continue;
                    field.bind(1, *to);
                    field.bind(2, uid);
                    // A NULL or non-numeric position becomes 0.
                    field.bind(3, static_cast<std::int64_t>(f.position.toLongLong()));
                    db::bind_variant(field, 4, or_default(f.name, QString()));
                    db::bind_blob(field, 5, reseal(f.value));
                    field.bind(6, f.hidden.toBool() ? 1 : 0);
                    field.exec();
                    field.reset();
                }
            }

            // The account's settings outside the pin_ keys were deleted above, so a setting the
            // copy lacks is gone after the restore.
            SQLite::Statement set(db, "INSERT OR REPLACE INTO settings (user_id, key, value) VALUES (?, ?, ?)");
            for (const auto &[key, value] : account.settings) {
                set.bind(1, uid);
                db::bind_text(set, 2, key);
                db::bind_variant(set, 3, value);
                set.exec();
                set.reset();
            }
            // run_operation commits after this returns, so the count reaches the result only once
            // the rows are stored.
            return restored;
        });
    } catch (const Undecryptable &) {
        // Undecryptable does not derive from std::exception, so without its own handler it would
        // pass the last one and leave the function.
        result.error = QStringLiteral("The backup's passwords and notes do not open; the vault is as it was.");
        return result;
    } catch (const VaultKeyChangedError &e) {
        // Caught ahead of the general handler so that the exception's own message is reported.
        result.error = QString::fromUtf8(e.what());
        return result;
    } catch (const std::exception &) {
        result.error = QStringLiteral("The backup could not be restored; the vault is as it was.");
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace kestrune
