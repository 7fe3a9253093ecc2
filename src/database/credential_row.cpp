#include "database/credential_row.h"
#include "database/record_keys.h"

#include "database/db_manager.h"

#include <map>

namespace kestrune {
namespace {

using namespace record_keys;


QVariant text_value(const QString &s)
{
    return s.isNull() ? QVariant() : QVariant(s);
}

QVariant bytes_value(const QByteArray &b)
{
    return b.isNull() ? QVariant() : QVariant(b);
}

QVariant int_value(const std::optional<qint64> &v)
{
    return v ? QVariant(static_cast<qlonglong>(*v)) : QVariant();
}

} // namespace

QString CredentialRow::folder() const
{
    return folder_name.isEmpty() ? TEXT_NO_FOLDER : folder_name;
}

QVariantMap CredentialRow::to_record() const
{
    // Inserted in key order with an end hint: no search per key.
    std::map<QString, QVariant> m;
    m.emplace_hint(m.end(), K_CREATED_AT, text_value(created_at));
    m.emplace_hint(m.end(), K_EMAIL, text_value(email));
    m.emplace_hint(m.end(), K_FAVOURITE, favourite);
    m.emplace_hint(m.end(), K_FOLDER, folder());
    m.emplace_hint(m.end(), K_FOLDER_ID, int_value(folder_id));
    m.emplace_hint(m.end(), K_FOLDER_NAME, text_value(folder_name));
    m.emplace_hint(m.end(), K_ID, id_text());
    m.emplace_hint(m.end(), K_IS_DELETED, is_deleted);
    m.emplace_hint(m.end(), K_IS_FAVOURITE, int_value(is_favourite));
    m.emplace_hint(m.end(), K_NOTES, notes);
    m.emplace_hint(m.end(), K_NOTES_BLOB, bytes_value(notes_blob));
    m.emplace_hint(m.end(), K_PASSWORD, password);
    m.emplace_hint(m.end(), K_PASSWORD_BLOB, bytes_value(password_blob));
    m.emplace_hint(m.end(), K_SERVICE_NAME, text_value(service_name));
    m.emplace_hint(m.end(), K_UPDATED_AT, text_value(updated_at));
    m.emplace_hint(m.end(), K_USER_ID, int_value(user_id));
    m.emplace_hint(m.end(), K_USERNAME, text_value(username));
    m.emplace_hint(m.end(), K_WEBSITE, text_value(website));
    if (odd_values) {
        for (auto it = odd_values->cbegin(); it != odd_values->cend(); ++it)
            m[it.key()] = it.value();
    }
    return QVariantMap(std::move(m));
}

QVariantList to_records(const CredentialRows &rows)
{
    QVariantList out;
    out.reserve(rows.size());
    for (const CredentialRow &r : rows)
        out.append(QVariant(r.to_record()));
    return out;
}

} // namespace kestrune
