#pragma once
// The active account's listing as the session holds it: the credential rows
// in id order, their index (keys, both sort orders, counts) and the folder
// list the views read ("No Folder" first, then the account's folders with
// their item counts). Replaced whole at a reload; an edit of one credential
// changes only its row, its keys, its places in the sort orders and the
// counts it adds to, so an edit costs the same at any size of vault.
#include "controllers/credential_list.h"
#include "database/credential_row.h"

#include <QVariantList>

#include <optional>

namespace kestrune {

class Listing {
public:
    const CredentialRows &rows() const { return rows_; }
    const credential_list::Index &index() const { return index_; }
    const QVariantList &folders() const { return folders_; }

    // A reload: storage_folders are the account's folders as storage lists
    // them ("No Folder" is put first here).
    void replace(QVariantList storage_folders, CredentialRows rows, credential_list::Index index);
    // A reload that keeps what is unchanged (rows with the same stored bytes
    // share their texts and keys).
    void reload(QVariantList storage_folders, CredentialRows rows);
    // New rows, the folders kept (rows with the same stored bytes share
    // their texts and keys).
    void replace_rows(CredentialRows rows);
    void clear();

    // The position of the row of id; -1 when none.
    int position_of(qint64 id) const;

    // The stored row now: it replaces the row of its id, or is inserted at
    // its id's place. position is where it now is; inserted tells which.
    struct Put {
        int position = -1;
        bool inserted = false;
    };
    Put put(CredentialRow row);
    // Removes the row at position; rows after it move up by one.
    void remove_at(int position);

private:
    void _adjust_folder_count(const CredentialRow &row, int sign);
    void _place(int position);    // into both sort orders
    void _unplace(int position);  // out of both sort orders

    CredentialRows rows_;
    credential_list::Index index_;
    QVariantList folders_;
};

} // namespace kestrune
