#include "services/encryption_service.h"
#include "services/fernet.h"
#include <stdexcept>
namespace kestrune {
EncryptionService::EncryptionService(const QString &, const QByteArray &salt) : salt_(salt) {}
EncryptionService::~EncryptionService() = default;
QByteArray EncryptionService::encrypt(const QString &) const { return {}; }
QString EncryptionService::decrypt(QByteArrayView) const { return {}; }
QString EncryptionService::decrypt(const QString &) const { return {}; }
void EncryptionService::clear() { fernet_.reset(); salt_.clear(); }
QByteArray EncryptionService::derive_key(const QString &, const QByteArray &, int) { throw std::runtime_error("not implemented"); }
QByteArray fallback_salt() { return QByteArray(16, '\0'); }
}
