#pragma once
// How many wrong PINs in a row remove the PIN, and what the unlock screen
// says about the tries left, so the last one is never a surprise.
#include "session/pin_store.h"

#include <QString>

namespace kestrune::pin_tries {

inline constexpr int ATTEMPTS = PinStore::ATTEMPTS;  // wrong PINs in a row that remove the PIN

// Tries left after `failures` wrong PINs in a row (never below 0).
int left(int failures);

// The line shown with the PIN field: empty while every try is left, the
// count after a wrong PIN, and before the last try that it removes the PIN.
QString text(int tries_left);

} // namespace kestrune::pin_tries
