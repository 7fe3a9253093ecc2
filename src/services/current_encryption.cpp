// The process-wide current encryption service. Kept apart from
// encryption_service.cpp because it reads the vault salt from storage, while
// storage itself only includes encryption_service.h.
#include "database/db_manager.h"
#include "services/encryption_service.h"

namespace kestrune {

namespace {

// Main thread only, like every caller; no lock.
std::unique_ptr<EncryptionService> &current()
{
    static std::unique_ptr<EncryptionService> service;
    return service;
}

} // namespace

EncryptionService *get_encryption_service()
{
    return current().get();
}

QByteArray encryption_salt_for(std::optional<long long> user_id)
{
    QByteArray salt;
    if (user_id && *user_id != 0) {
        if (std::optional<QByteArray> stored = get_db_manager().get_vault_salt(*user_id))
            salt = *stored;
    }
    return salt.isEmpty() ? fallback_salt() : salt;
}

EncryptionService *install_encryption(std::unique_ptr<EncryptionService> service)
{
    clear_encryption();
    current() = std::move(service);
    return current().get();
}

EncryptionService *initialize_encryption(const QString &master_password, std::optional<long long> user_id)
{
    // The earlier service is gone before anything can fail, so a failure
    // below leaves no current service at all.
    clear_encryption();
    return install_encryption(std::make_unique<EncryptionService>(master_password, encryption_salt_for(user_id)));
}

void clear_encryption()
{
    std::unique_ptr<EncryptionService> &service = current();
    if (service) {
        service->clear();
        service.reset();
    }
}

} // namespace kestrune
