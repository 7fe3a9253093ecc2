// The copy files in a vault's backups folder, one by one.
#include "database/backup_copies.h"

#include "database/db_manager.h"
#include "database/vault_files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <cstdint>

namespace kestrune::db {

namespace {

const QStringList AUTOMATIC_KINDS{QStringLiteral("pre-import"), QStringLiteral("pre-upgrade"),
                                  QStringLiteral("pre-merge"), QStringLiteral("safety")};

// Column 1 of table_info is the column's name. A table that does not exist yields no rows and so
// gives false, not an error.
bool has_column(SQLite::Database &copy, const char *table, const char *column)
{
    // Table names come only from this file's literals.
    SQLite::Statement st(copy, std::string("PRAGMA table_info(") + table + ")");
    while (st.executeStep())
        if (st.getColumn(1).getString() == column)
            return true;
    return false;
}

bool is_table(SQLite::Database &copy, const char *name)
{
    // A view of the same name does not count as the table.
    SQLite::Statement st(copy, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, name);
    return st.executeStep();
}

// Deleted rows stay readable in free pages until they are overwritten:
// secure_delete zeroes them and VACUUM drops the free pages from the file.
void vacuum(SQLite::Database &copy)
{
    // SQLite refuses VACUUM inside a transaction or while another statement is active, so callers
    // commit and let their statements go first.
    copy.exec("VACUUM");
}

} // namespace

QFileInfoList backup_copies_of(const QString &db_path)
{
    const QFileInfo vault(db_path);
    const QDir dir(backups_dir_of(db_path));
    // Takes in manual and automatic copies alike, the most recently modified first.
    return dir.entryInfoList({vault.completeBaseName() + QStringLiteral("-*.db")}, QDir::Files | QDir::NoSymLinks,
                             QDir::Time);
}

bool is_automatic_backup_kind(const QString &kind)
{
    return AUTOMATIC_KINDS.contains(kind);
}

// With the stem "vault", a name made of "vault-safety-", a stamp and ".db" gives "safety". A kind
// that is not in the list, or a name of another shape, counts as "manual".
QString backup_kind_of(const QString &file_name, const QString &vault_stem)
{
    static const QRegularExpression kinded(QStringLiteral("^-([a-z-]+)-\\d{8}-\\d{6}(?:-\\d+)?\\.db$"));
    if (!file_name.startsWith(vault_stem))
        return QStringLiteral("manual");
    // Cutting off the stem first lets one fixed pattern serve every vault, with no need to escape
    // the name.
    const QRegularExpressionMatch m = kinded.match(file_name.mid(vault_stem.size()));
    if (m.hasMatch() && AUTOMATIC_KINDS.contains(m.captured(1)))
        return m.captured(1);
    return QStringLiteral("manual");
}

SQLite::Database open_backup_copy(const QString &path, bool writable)
{
    SQLite::Database copy(QFile::encodeName(path).toStdString(),
                          writable ? SQLite::OPEN_READWRITE : SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
    sqlite3 *handle = copy.getHandle();
    // Before any statement: nothing the copy's schema defines may run.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // This setting belongs to the connection, not the file, so it has to be made on each writable
    // opening, before anything is deleted.
    if (writable)
        copy.exec("PRAGMA secure_delete = ON");
    return copy;
}

// The id alone proves little, since another vault's copy can use the same number for someone else;
// the email must match exactly as well. A missing table or column, an unknown id, a NULL email or
// an SQLite error all give false.
bool copy_holds_account(SQLite::Database &copy, qint64 user_id, const QString &email)
{
    try {
        for (const char *table : {"users", "folders", "settings", "credentials"})
            if (!is_table(copy, table))
                return false;
        for (const char *table : {"folders", "settings", "credentials"})
            if (!has_column(copy, table, "user_id"))
                return false;
        SQLite::Statement st(copy, "SELECT email FROM users WHERE id = ?");
        st.bind(1, static_cast<std::int64_t>(user_id));
        if (!st.executeStep() || st.getColumn(0).isNull())
            return false;
        const SQLite::Column stored = st.getColumn(0);
        return QString::fromUtf8(stored.getText(), stored.getBytes()) == email;
    } catch (const std::exception &) {
        return false;
    }
}

const QStringList &pin_key_names()
{
    static const QStringList names{QStringLiteral("pin_code"), QStringLiteral("pin_salt"),
                                   QStringLiteral("pin_wrapped_mp")};
    return names;
}

bool strip_pin_keys_from_copy(const QString &path)
{
    try {
        // A copy that cannot be opened for writing ends in the handler below and gives false.
        SQLite::Database copy = open_backup_copy(path, true);
        if (!is_table(copy, "settings"))
            return true;
        // An empty value (registration writes one) carries nothing.
        {
            // The inner block ends this statement before VACUUM runs, which would fail while it
            // was still active.
            SQLite::Statement del(copy, "DELETE FROM settings WHERE key IN (?, ?, ?) "
                                        "AND value IS NOT NULL AND value <> ''");
            // SQLite numbers parameters from 1. The loop bound, the three placeholders and the
            // length of pin_key_names must change together.
            for (int i = 0; i < 3; ++i)
                del.bind(i + 1, pin_key_names()[i].toStdString());
            // When no row was deleted, the costly rewrite of the file is spared.
            if (del.exec() == 0)
                return true;
        }
        vacuum(copy);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Each copy is first examined read-only and opened for writing only if it holds the account. A
// failure concerns just that copy: its path is added to left and the loop goes on.
CopyRewrite remove_account_from_copies(const QString &db_path, qint64 user_id, const QString &email)
{
    CopyRewrite out;
    for (const QFileInfo &file : backup_copies_of(db_path)) {
        const QString path = file.absoluteFilePath();
        try {
            bool now_empty = false;
            {
                SQLite::Database copy = open_backup_copy(path, false);
                // A copy with a users table and credentials.user_id whose account has another
                // email is passed over and appears in no count.
                if (!copy_holds_account(copy, user_id, email)) {
                    // A copy that is no vault at all, or of a layout that
                    // cannot tell accounts apart, may still hold the account.
                    if (!is_table(copy, "users") || !has_column(copy, "credentials", "user_id"))
                        out.left << path;
                    continue;
                }
            }
            {
                SQLite::Database copy = open_backup_copy(path, true);
                // Takes the write lock at once, so a copy in use elsewhere fails before the first
                // deletion. An exception before the commit rolls the deletions back.
                SQLite::Transaction tx(copy, SQLite::TransactionBehavior::IMMEDIATE);
                // A copy made before these tables existed has none to clear.
                for (const char *extra : {"credential_history", "credential_fields"}) {
                    if (!is_table(copy, extra))
                        continue;
                    SQLite::Statement st(copy, std::string("DELETE FROM ") + extra + " WHERE user_id = ?");
                    st.bind(1, static_cast<std::int64_t>(user_id));
                    st.exec();
                }
                for (const char *sql : {"DELETE FROM credentials WHERE user_id = ?", "DELETE FROM folders WHERE user_id = ?",
                                        "DELETE FROM settings WHERE user_id = ?", "DELETE FROM users WHERE id = ?"}) {
                    SQLite::Statement st(copy, sql);
                    st.bind(1, static_cast<std::int64_t>(user_id));
                    st.exec();
                }
                tx.commit();
                // Tells whether other accounts remain. If none do, the file is to be deleted and
                // compacting it would be wasted work.
                now_empty = copy.execAndGet("SELECT COUNT(*) FROM users").getInt() == 0;
                if (!now_empty)
                    vacuum(copy);
            }
            // The block above has closed the connection by now; Windows would not delete the file
            // while it was open. If the removal fails, the copy counts as rewritten, since its
            // account rows are already gone.
            if (now_empty && QFile::remove(path))
                ++out.removed;
            else
                ++out.rewritten;
        } catch (const std::exception &) {
            out.left << path;
        }
    }
    return out;
}

} // namespace kestrune::db
