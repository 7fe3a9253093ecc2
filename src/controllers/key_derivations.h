#pragma once
// The slow halves of registration, unlock and the master-password change:
// Argon2 checks and hashes, PBKDF2 derivations and storage calls, with no
// state of the bridge. The synchronous slots call them on the main thread;
// the asynchronous forms call them on a worker and apply the result on the
// main thread.
#include <QByteArray>
#include <QString>
#include <QVariantList>
#include "controllers/credential_list.h"
#include "database/credential_row.h"

#include <memory>
#include <optional>

namespace kestrune {

class DatabaseManager;
class EncryptionService;

// What load_from_db reads. The listing needs no key (it decrypts nothing),
// so an unlock reads it while the field key is still being derived.
struct PrefetchedListing {
    std::optional<quint32> counter;  // the file's change counter, read first
    QVariantList folders;
    CredentialRows rows;
    credential_list::Index index;
};

// The password checked against the account's hash while the field key is
// derived beside it. The key is present only when the password matched; a
// key from a wrong password is wiped unused. listing is absent when reading
// it failed (it is read again when shown, so the failure is met as any
// reload's).
struct UnlockKeys {
    bool verified = false;
    std::unique_ptr<EncryptionService> service;
    std::optional<PrefetchedListing> listing;
};
UnlockKeys derive_unlock(DatabaseManager &db, qint64 user_id, const QString &password);

// A new account (storage hashes the password) and its field key; id <= 0
// when storage stored nothing (then no key is derived).
struct RegisteredKeys {
    qint64 id = 0;
    std::unique_ptr<EncryptionService> service;
};
RegisteredKeys derive_registration(DatabaseManager &db, const QString &full_name, const QString &email,
                                   const QString &password);

// The master-password change: the old password checked, the new key derived,
// then storage reads, re-encrypts and writes every credential in one write
// transaction (rekey_vault) under current, a copy of the present key that
// only this thread uses. next is the new current service (the key storage's
// new vault salt gives) once committed.
struct MasterChange {
    enum class Outcome { WrongPassword, Undecryptable, RolledBack, Committed };
    Outcome outcome = Outcome::WrongPassword;
    std::unique_ptr<EncryptionService> next;
};
MasterChange change_master_password_keys(DatabaseManager &db, qint64 user_id, const QString &old_password,
                                         const QString &new_password, const EncryptionService &current);

} // namespace kestrune
