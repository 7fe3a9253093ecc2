// The health check's read: every credential of an account outside the
// recycle bin, its tokens as stored, nothing decrypted.
#include "database/db_manager.h"

#include "database/connection.h"

#include <SQLiteCpp/Statement.h>

#include <cstdint>

namespace kestrune {

namespace {

QString text_or_null(const SQLite::Column &col)
{
    // Numbers read as their text, as the listing reads them.
    const std::optional<QByteArray> bytes = db::column_bytes(col);
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

} // namespace

CredentialTokenList DatabaseManager::get_credential_tokens(qint64 user_id, const QByteArray &service_salt)
{
    return read_credential_tokens(db_path_, user_id, service_salt);
}

CredentialTokenList DatabaseManager::read_credential_tokens(const QString &db_path, qint64 user_id,
                                                            const QByteArray &service_salt)
{
    return db::run_operation(db_path, db::Access::Read, [&](SQLite::Database &db) {
        // In the same transaction as the read: tokens and key belong together.
        db::ensure_vault_key_current(db, user_id, service_salt);
        SQLite::Statement st(db,
                             "SELECT id, service_name, username, email, website, created_at, updated_at, "
                             "password_blob, notes_blob, is_deleted FROM credentials WHERE user_id = ? ORDER BY id");
        st.bind(1, static_cast<std::int64_t>(user_id));
        CredentialTokenList rows;
        while (st.executeStep()) {
            // Recycled as the listing decides it: a stored non-zero value.
            const SQLite::Column deleted = st.getColumn(9);
            if (!deleted.isNull() && deleted.getInt64() != 0)
                continue;
            CredentialTokens &r = rows.emplace_back();
            r.id = st.getColumn(0).getInt64();
            r.service_name = text_or_null(st.getColumn(1));
            r.username = text_or_null(st.getColumn(2));
            r.email = text_or_null(st.getColumn(3));
            r.website = text_or_null(st.getColumn(4));
            r.created_at = text_or_null(st.getColumn(5));
            r.updated_at = text_or_null(st.getColumn(6));
            r.password_blob = db::column_bytes(st.getColumn(7)).value_or(QByteArray());
            r.notes_blob = db::column_bytes(st.getColumn(8)).value_or(QByteArray());
        }
        return rows;
    });
}

} // namespace kestrune
