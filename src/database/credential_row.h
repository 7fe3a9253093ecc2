#pragma once
// One credential as storage reads it, kept compact: plain members instead of
// an 18-entry map, so a listing of thousands costs a handful of allocations
// per credential. It becomes a CredentialRecord map only where one is handed
// out (to the views, or to callers that want the map form).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace kestrune {

struct CredentialRow {
    qint64 id = 0;
    // Null QString for SQL NULL; empty text stays empty (non-null).
    QString service_name;
    QString username;
    QString email;
    QString website;
    QString created_at;
    QString updated_at;
    QString folder_name;  // from the join; null when there is no such folder
    // The stored tokens, unchanged; null QByteArray for SQL NULL.
    QByteArray password_blob;
    QByteArray notes_blob;
    std::optional<qint64> folder_id;
    std::optional<qint64> user_id;
    std::optional<qint64> is_favourite;  // as stored
    bool favourite = false;              // is_favourite as true or false
    bool is_deleted = false;             // NULL gives false
    QString password;  // decrypted, or a placeholder text
    QString notes;
    // Values of columns whose stored type is not the column's usual one (a
    // number in created_at, text in user_id...), by record key, exactly as
    // read; the members above then hold their text or integer form. Null for
    // nearly every row.
    std::shared_ptr<const QVariantMap> odd_values;

    // folder_name, or "No Folder" when it is null or empty.
    QString folder() const;
    QString id_text() const { return QString::number(id); }
    // The CredentialRecord map of this credential.
    QVariantMap to_record() const;
};

} // namespace kestrune

// Every member is relocatable (Qt's implicitly shared types, optionals of
// integers, a shared_ptr): a growing list may move rows with memmove.
Q_DECLARE_TYPEINFO(kestrune::CredentialRow, Q_RELOCATABLE_TYPE);

namespace kestrune {

using CredentialRows = QList<CredentialRow>;

// CredentialRecord maps of rows, in their order.
QVariantList to_records(const CredentialRows &rows);

} // namespace kestrune
