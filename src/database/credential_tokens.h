#pragma once
// What the health check reads of a credential: the stored tokens, left
// encrypted, with the plain fields that name it and the times that date it.
#include <QByteArray>
#include <QString>
#include <vector>

namespace kestrune {

struct CredentialTokens {
    qint64 id = 0;
    QString service_name;
    QString username;
    QString email;
    QString website;
    QString created_at;  // as stored; null when NULL
    QString updated_at;
    QByteArray password_blob;  // the stored token; empty for an empty field
    QByteArray notes_blob;
};
using CredentialTokenList = std::vector<CredentialTokens>;

} // namespace kestrune
