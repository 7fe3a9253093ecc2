#pragma once
// A credential's named fields: names in the clear (labels, like service
// names), values sealed like passwords, in the order the user gave them.
#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <optional>
#include <utility>
#include <vector>

namespace SQLite { class Database; }

namespace kestrune {

class EncryptionService;

struct StoredField {
    int position = 0;
    QString name;
    bool hidden = false;
    QByteArray value_blob;  // the token, never plaintext
};

class CredentialFieldsStore {
public:
    explicit CredentialFieldsStore(QString db_path) : db_path_(std::move(db_path)) {}

    // By position; empty when the account has no such credential.
    std::vector<StoredField> list(qint64 user_id, qint64 cred_id) const;
    // The value token of the field at position, nullopt when there is none.
    std::optional<QByteArray> value_token(qint64 user_id, qint64 cred_id, int position) const;

private:
    QString db_path_;
};

namespace db {

// Replaces the credential's fields with fields (maps of name, value, hidden;
// positions follow the list), each value sealed by service. Throws
// StorageError, so the caller's transaction rolls back, for a field without
// a name. Inside the caller's transaction; user_id must own cred_id.
void replace_fields(SQLite::Database &db, qint64 user_id, qint64 cred_id, const QVariantList &fields,
                    const EncryptionService &service);

} // namespace db
} // namespace kestrune
