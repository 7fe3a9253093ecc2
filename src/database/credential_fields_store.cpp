// The named fields of credentials.
#include "database/credential_fields_store.h"

#include "database/connection.h"
#include "database/db_manager.h"
#include "database/record_keys.h"
#include "services/encryption_service.h"

#include <cstdint>

namespace kestrune {

namespace db {

void replace_fields(SQLite::Database &db, qint64 user_id, qint64 cred_id, const QVariantList &fields,
                    const EncryptionService &service)
{
    using namespace record_keys;
    // Every old row goes and the list is written afresh, so renamed, removed or reordered fields
    // need no matching against what was stored.
    SQLite::Statement del(db, "DELETE FROM credential_fields WHERE user_id = ? AND credential_id = ?");
    del.bind(1, static_cast<std::int64_t>(user_id));
    del.bind(2, static_cast<std::int64_t>(cred_id));
    del.exec();
    SQLite::Statement ins(db, "INSERT INTO credential_fields (credential_id, user_id, position, name, value_blob, "
                              "hidden) VALUES (?, ?, ?, ?, ?, ?)");
    int position = 0;
    // One prepared INSERT serves the whole list; three fields get positions 0, 1 and 2. An empty
    // list leaves the credential without fields.
    for (const QVariant &item : fields) {
        const QVariantMap field = item.toMap();
        const QString name = field.value(K_NAME).toString().trimmed();
        // Tested after trimming, so a name of blanks counts as missing. The DELETE and perhaps
        // some INSERTs have already run by now: only a rollback by the caller brings the old
        // fields back.
        if (name.isEmpty())
            throw StorageError("Every field needs a name; nothing was changed.");
        ins.bind(1, static_cast<std::int64_t>(cred_id));
        ins.bind(2, static_cast<std::int64_t>(user_id));
        ins.bind(3, position++);
        bind_text(ins, 4, name);
        bind_blob(ins, 5, service.encrypt(field.value(K_VALUE).toString()));
        ins.bind(6, field.value(K_HIDDEN).toBool() ? 1 : 0);
        ins.exec();
        // SQLite refuses new bindings on a statement that was stepped and not reset.
        ins.reset();
    }
}

} // namespace db

std::vector<StoredField> CredentialFieldsStore::list(qint64 user_id, qint64 cred_id) const
{
    return db::run_operation(db_path_, db::Access::Read, [&](SQLite::Database &db) {
        std::vector<StoredField> out;
        SQLite::Statement st(db, "SELECT position, name, hidden, value_blob FROM credential_fields "
                                 "WHERE user_id = ? AND credential_id = ? ORDER BY position, id");
        st.bind(1, static_cast<std::int64_t>(user_id));
        st.bind(2, static_cast<std::int64_t>(cred_id));
        // A NULL value_blob becomes an empty array here, not an error.
        while (st.executeStep())
            out.push_back({st.getColumn(0).getInt(), db::column_variant(st.getColumn(1)).toString(),
                           st.getColumn(2).getInt() != 0, db::column_bytes(st.getColumn(3)).value_or(QByteArray())});
        return out;
    });
}

std::optional<QByteArray> CredentialFieldsStore::value_token(qint64 user_id, qint64 cred_id, int position) const
{
    // The return type is spelled out because the lambda returns both nullopt and a QByteArray.
    return db::run_operation(db_path_, db::Access::Read, [&](SQLite::Database &db) -> std::optional<QByteArray> {
        // Ties on position are broken by id, as in list(), so this is the token of the row list()
        // gives first for that position.
        SQLite::Statement st(db, "SELECT value_blob FROM credential_fields WHERE user_id = ? AND credential_id = ? "
                                 "AND position = ? ORDER BY id LIMIT 1");
        st.bind(1, static_cast<std::int64_t>(user_id));
        st.bind(2, static_cast<std::int64_t>(cred_id));
        st.bind(3, position);
        if (!st.executeStep())
            return std::nullopt;
        // A row with a NULL value still gives an engaged, empty array; nullopt is kept for no row.
        return db::column_bytes(st.getColumn(0)).value_or(QByteArray());
    });
}

} // namespace kestrune
