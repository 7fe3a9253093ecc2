#include "services/password_hasher.h"
#include <stdexcept>
namespace kestrune::password_hasher {
QString hash(const QString &) { throw std::runtime_error("not implemented"); }
bool verify(const QString &, const QString &) noexcept { return false; }
}
