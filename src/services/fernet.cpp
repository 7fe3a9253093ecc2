#include "services/fernet.h"
#include <stdexcept>
namespace kestrune {
Fernet::Fernet(QByteArrayView key) { if (key.size() != 32) throw std::invalid_argument("Fernet key must be 32 bytes"); }
Fernet::~Fernet() = default;
QByteArray Fernet::encrypt(QByteArrayView) const { throw std::runtime_error("not implemented"); }
QByteArray Fernet::encrypt_at(QByteArrayView, std::uint64_t, QByteArrayView) const { throw std::runtime_error("not implemented"); }
Fernet::Result Fernet::decrypt(QByteArrayView, QByteArray &) const { return Result::Invalid; }
bool base64url_decode(QByteArrayView, QByteArray &) { return false; }
QByteArray base64url_encode(QByteArrayView) { return {}; }
}
