#pragma once
// Private to the storage manager: the one way an operation reaches the vault
// file, plus small helpers for binding and reading values.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace kestrune::db {

// Write operations take the write lock when their transaction begins, so a
// read followed by a write inside one operation cannot interleave with
// another process's write.
enum class Access { Read, Write };

// Opens a fresh connection: the file is created owner-only when missing (its
// directory is never created), the busy timeout is set and
// "PRAGMA foreign_keys = ON" is the first statement. Throws StorageError when
// the file cannot be opened.
SQLite::Database open_connection(const QString &path);

// Runs fn(db) on a fresh connection inside one transaction: committed when fn
// returns, rolled back when it throws (the exception passes on unchanged).
// The connection is closed in every case.
template <typename Fn>
auto run_operation(const QString &path, Access access, Fn &&fn)
{
    SQLite::Database db = open_connection(path);
    SQLite::Transaction tx(db, access == Access::Write ? SQLite::TransactionBehavior::IMMEDIATE
                                                       : SQLite::TransactionBehavior::DEFERRED);
    if constexpr (std::is_void_v<decltype(fn(db))>) {
        fn(db);
        tx.commit();
    } else {
        auto result = fn(db);
        tx.commit();
        return result;
    }
}

// Binds a Qt value: null -> NULL, bool -> 0/1, integers, doubles, byte arrays
// as blobs (an empty one as a zero-length blob, never NULL), all else as text.
void bind_variant(SQLite::Statement &st, int index, const QVariant &value);
void bind_text(SQLite::Statement &st, int index, const QString &value);
// A zero-length array is bound as a zero-length blob, not as NULL.
void bind_blob(SQLite::Statement &st, int index, const QByteArray &value);

// The stored value as a Qt value: NULL -> null QVariant, INTEGER -> qlonglong,
// REAL -> double, TEXT -> QString, BLOB -> QByteArray.
QVariant column_variant(const SQLite::Column &col);
// The bytes of a BLOB or TEXT value; nullopt for NULL.
std::optional<QByteArray> column_bytes(const SQLite::Column &col);

// A credential id given as an integer or its decimal text.
std::optional<qint64> to_row_id(const QVariant &id);

// The salt an account's field key derives from: the stored vault salt, or the
// fallback salt when that is NULL or empty.
QByteArray effective_vault_salt(const std::optional<QByteArray> &stored);

// Throws VaultKeyChangedError when the account's stored vault salt is no
// longer the one the current encryption service was derived from. Runs
// inside the caller's transaction. An account that does not exist is left
// to the statement that follows (its constraint reports it).
void ensure_vault_key_current(SQLite::Database &db, qint64 user_id, const QByteArray &service_salt);

} // namespace kestrune::db
