#pragma once
// A credential's earlier passwords: each time its password is replaced the
// old token is kept, newest first, and only the newest `history_max` (an
// account setting) stay. Tokens are kept as stored: nothing here opens one.
#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace SQLite { class Database; }

namespace kestrune {

class EncryptionService;

struct PasswordHistoryEntry {
    int index = 0;             // 0 is the password replaced last
    QString replaced_at;       // as stored
    QByteArray password_blob;  // the token, never plaintext
};

class PasswordHistoryStore {
public:
    explicit PasswordHistoryStore(QString db_path) : db_path_(std::move(db_path)) {}

    // Newest first; empty when the account has no such credential.
    std::vector<PasswordHistoryEntry> list(qint64 user_id, qint64 cred_id) const;
    // The token at index, nullopt when there is none.
    std::optional<QByteArray> token(qint64 user_id, qint64 cred_id, int index) const;
    // Forgets the credential's earlier passwords; false when the account has
    // no such credential.
    bool clear(qint64 user_id, qint64 cred_id) const;
    // Makes the earlier password at index the current one; the current one
    // goes into the history (one transaction). False, with nothing changed,
    // when there is no such entry.
    bool restore(qint64 user_id, qint64 cred_id, int index) const;

private:
    QString db_path_;
};

namespace db {

// How long an account's history is (its `history_max` setting, or the
// default; never negative). Inside the caller's transaction.
int history_max_of(SQLite::Database &db, qint64 user_id);

// Whether a password write changes the password: the tokens' plaintexts are
// compared under service when both open (a new token of the same password
// changes nothing), else the bytes are. keep_old is false when the old
// password was empty: there is nothing worth keeping.
struct PasswordChange {
    bool changed = false;
    bool keep_old = false;
};
PasswordChange compare_passwords(const QByteArray &old_token, const QByteArray &new_token,
                                 const EncryptionService *service);

// Keeps old_token as the credential's most recent earlier password, then
// trims the history to the account's length. Inside the caller's transaction.
void keep_replaced_password(SQLite::Database &db, qint64 user_id, qint64 cred_id, const QByteArray &old_token);
void trim_password_history(SQLite::Database &db, qint64 user_id, qint64 cred_id);

} // namespace db
} // namespace kestrune
