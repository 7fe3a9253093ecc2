#include "services/secure_random.h"
#include <stdexcept>
namespace kestrune {
QByteArray secure_random_bytes(int) { throw std::runtime_error("not implemented"); }
std::uint32_t secure_random_index(std::uint32_t) { throw std::runtime_error("not implemented"); }
}
