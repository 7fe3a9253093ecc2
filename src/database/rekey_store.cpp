// The master-password change as one transaction: read, re-encrypt, write.
#include "database/db_manager.h"
#include "services/field_sealer.h"

#include "database/connection.h"
#include "services/encryption_service.h"
#include "services/password_hasher.h"

#include <SQLiteCpp/Exception.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace kestrune {

namespace {

// Thrown inside the transaction to roll it back: a field did not open.
struct Undecryptable {};

struct StoredTokens {
    std::int64_t id;
    QByteArray password;  // tokens only: nothing here is plaintext
    QByteArray notes;
};

} // namespace

bool DatabaseManager::rekey_vault(qint64 user_id, const QString &new_password, const EncryptionService &current,
                                  const EncryptionService &next)
{
    // A cleared service opens and seals nothing: every field would be
    // stored empty.
    if (!current.has_key() || !next.has_key())
        return false;
    // Argon2 takes a while; the write lock is not held meanwhile.
    const QString hash = password_hasher::hash(new_password);
    try {
        db::run_operation(db_path_, db::Access::Write, [&](SQLite::Database &db) {
            // The old key must still be the vault's: tokens another instance
            // made under a newer key would not open and would be lost.
            db::ensure_vault_key_current(db, user_id, current.salt());

            std::vector<StoredTokens> rows;
            {
                SQLite::Statement read(db, "SELECT id, password_blob, notes_blob FROM credentials "
                                           "WHERE user_id = ? ORDER BY id");
                read.bind(1, static_cast<std::int64_t>(user_id));
                while (read.executeStep())
                    rows.push_back({read.getColumn(0).getInt64(), db::column_bytes(read.getColumn(1)).value_or(QByteArray()),
                                    db::column_bytes(read.getColumn(2)).value_or(QByteArray())});
            }

            SQLite::Statement write(db, "UPDATE credentials SET password_blob = ?, notes_blob = ?, "
                                        "updated_at = datetime('now', 'localtime') WHERE id = ?");
            for (const StoredTokens &row : rows) {
                // Opened wipes each plaintext when it goes, before the next row.
                const EncryptionService::Opened password(current, row.password);
                const EncryptionService::Opened notes(current, row.notes);
                if (field_sealer::is_placeholder(password.text()) || field_sealer::is_placeholder(notes.text()))
                    throw Undecryptable{};
                db::bind_blob(write, 1, next.encrypt_utf8(password.text()));
                db::bind_blob(write, 2, next.encrypt_utf8(notes.text()));
                write.bind(3, row.id);
                write.exec();
                write.reset();
            }

            // Earlier passwords and field values are sealed like passwords.
            struct ExtraTable {
                const char *read;
                const char *write;
            };
            static constexpr ExtraTable EXTRAS[] = {
                {"SELECT id, password_blob FROM credential_history WHERE user_id = ?",
                 "UPDATE credential_history SET password_blob = ? WHERE id = ? AND user_id = ?"},
                {"SELECT id, value_blob FROM credential_fields WHERE user_id = ?",
                 "UPDATE credential_fields SET value_blob = ? WHERE id = ? AND user_id = ?"},
            };
            for (const ExtraTable &table : EXTRAS) {
                std::vector<std::pair<std::int64_t, QByteArray>> tokens;
                {
                    SQLite::Statement read(db, table.read);
                    read.bind(1, static_cast<std::int64_t>(user_id));
                    while (read.executeStep())
                        tokens.emplace_back(read.getColumn(0).getInt64(),
                                            db::column_bytes(read.getColumn(1)).value_or(QByteArray()));
                }
                SQLite::Statement reseal(db, table.write);
                for (const auto &[id, token] : tokens) {
                    const EncryptionService::Opened opened(current, token);
                    if (field_sealer::is_placeholder(opened.text()))
                        throw Undecryptable{};
                    db::bind_blob(reseal, 1, next.encrypt_utf8(opened.text()));
                    reseal.bind(2, id);
                    reseal.bind(3, static_cast<std::int64_t>(user_id));
                    reseal.exec();
                    reseal.reset();
                }
            }

            SQLite::Statement user(db, "UPDATE users SET master_password_hash = ?, vault_salt = ? WHERE id = ?");
            db::bind_text(user, 1, hash);
            db::bind_blob(user, 2, next.salt());
            user.bind(3, static_cast<std::int64_t>(user_id));
            user.exec();
        });
    } catch (const Undecryptable &) {
        return false; // rolled back before anything was stored
    } catch (const SQLite::Exception &) {
        return false; // rolled back: hash, salt and tokens are as they were
    }
    return true;
}

} // namespace kestrune
