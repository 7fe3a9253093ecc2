#pragma once
// A process-wide count of the buffers that hold decrypted field text right
// now: every opened token, and every decrypted text this program keeps for a
// moment (to compare it, copy it, re-encrypt it). Decryption is on demand
// and its plaintext is dropped as soon as it has been handed over, so
// outside such a moment the count is zero; tests read it to check that a
// locked or logged-out session holds no decrypted field.
#include <cstddef>

namespace kestrune::plaintext_census {

// Buffers holding decrypted field text now.
std::size_t live();

// Counts one buffer for as long as it lives.
class Entry {
public:
    Entry();
    ~Entry();
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
};

} // namespace kestrune::plaintext_census
