#include "controllers/key_derivations.h"

#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "services/secure_random.h"
#include "session/background.h"

#include <atomic>
#include <exception>
#include <optional>

namespace kestrune {
namespace {

constexpr int VAULT_SALT_BYTES = 16;

// What load_from_db reads; none when reading failed (it is read again when
// shown, so the failure is met as any reload's).
std::optional<PrefetchedListing> read_listing(DatabaseManager &db, qint64 user_id)
{
    try {
        PrefetchedListing listing;
        listing.counter = db.change_counter();
        listing.folders = db.get_all_folders(user_id);
        listing.rows = db.get_all_credentials(user_id);
        listing.index = credential_list::build_index(listing.rows);
        return listing;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

UnlockKeys derive_unlock(DatabaseManager &db, qint64 user_id, const QString &password)
{
    // The field key's PBKDF2 derivation and the Argon2 check of the password
    // are both slow and independent: the key is derived on another thread
    // meanwhile. The listing needs no key and reveals nothing the file does
    // not, so whichever of the two ends first reads it while the other
    // finishes; after a wrong password it is dropped here.
    // The derivation is joined on every path (declared after what it
    // refers to).
    const QByteArray salt = encryption_salt_for(user_id);
    std::atomic<bool> listing_claimed{false};
    std::optional<PrefetchedListing> read_beside;
    std::unique_ptr<EncryptionService> service;
    std::exception_ptr derive_error;
    background::Joined derived(background::run([&] {
        try {
            service = std::make_unique<EncryptionService>(password, salt);
        } catch (...) {
            derive_error = std::current_exception();
            return;
        }
        if (!listing_claimed.exchange(true))
            read_beside = read_listing(db, user_id);
    }));
    UnlockKeys keys;
    if (!db.verify_password(user_id, password)) {
        listing_claimed.store(true);
        derived.wait();
        if (service)
            service->clear();  // a wrong password's key, unused
        return keys;
    }
    if (!listing_claimed.exchange(true))
        keys.listing = read_listing(db, user_id);
    derived.wait();
    if (derive_error)
        std::rethrow_exception(derive_error);
    keys.service = std::move(service);
    if (!keys.listing)
        keys.listing = std::move(read_beside);
    keys.verified = true;
    return keys;
}

RegisteredKeys derive_registration(DatabaseManager &db, const QString &full_name, const QString &email,
                                   const QString &password)
{
    RegisteredKeys keys;
    keys.id = db.register_vault(full_name, email, password);
    if (keys.id > 0)
        keys.service = std::make_unique<EncryptionService>(password, encryption_salt_for(keys.id));
    return keys;
}

MasterChange change_master_password_keys(DatabaseManager &db, qint64 user_id, const QString &old_password,
                                         const QString &new_password, const EncryptionService &current)
{
    MasterChange change;
    if (!db.verify_password(user_id, old_password))
        return change;
    const QByteArray new_salt = secure_random_bytes(VAULT_SALT_BYTES);
    auto next = std::make_unique<EncryptionService>(new_password, new_salt);
    // Refuses (and rolls back) a field that does not decrypt, which would
    // otherwise be lost for good, and a vault salt another window changed.
    if (!db.rekey_vault(user_id, new_password, current, *next)) {
        change.outcome = MasterChange::Outcome::RolledBack;
        return change;
    }
    change.outcome = MasterChange::Outcome::Committed;
    change.next = std::move(next);
    return change;
}

} // namespace kestrune
