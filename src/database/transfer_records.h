#pragma once
// What storage hands the import and the export, and what an import gives it
// to store: credentials as stored (tokens, never decrypted here) and folders.
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

struct StoredFolder {
    qint64 id = 0;
    QString name;
    std::optional<qint64> parent_id;
};

struct StoredCredential {
    qint64 id = 0;
    QString service_name;
    QString username;  // NULL reads as empty text
    QString email;
    QString website;
    QByteArray password_blob;
    QByteArray notes_blob;
    std::optional<qint64> folder_id;
    bool favourite = false;
    bool deleted = false;
};

// One account's folders and credentials (recycled ones included), ascending id.
struct VaultSnapshot {
    std::vector<StoredFolder> folders;
    std::vector<StoredCredential> credentials;
};

// A folder to create: under an existing folder (parent_id, 0 for the top
// level) or under a folder created earlier in the same batch (parent_new,
// its index; -1 for none).
struct NewFolder {
    QString name;
    qint64 parent_id = 0;
    int parent_new = -1;
};

// A credential to store, its password and notes already encrypted under the
// current key. folder_id names an existing folder (0: none), folder_new one
// of the batch's new folders (-1: none). Empty times mean the time of storing.
struct NewCredential {
    QString service_name;
    QString username;
    QString email;
    QString website;
    QByteArray password_blob;
    QByteArray notes_blob;
    qint64 folder_id = 0;
    int folder_new = -1;
    bool favourite = false;
    bool deleted = false;
    QString created_at;
    QString updated_at;
};

struct ImportBatch {
    std::vector<NewFolder> folders;
    std::vector<NewCredential> credentials;
};

struct ImportStored {
    int folders_created = 0;
    int credentials_stored = 0;
};

} // namespace kestrune
