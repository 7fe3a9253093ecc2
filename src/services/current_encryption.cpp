#include "services/encryption_service.h"
#include <stdexcept>
namespace kestrune {
EncryptionService *get_encryption_service() { return nullptr; }
EncryptionService *initialize_encryption(const QString &, std::optional<long long>) { throw std::runtime_error("not implemented"); }
void clear_encryption() {}
}
