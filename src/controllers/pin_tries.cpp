/*
 * Turns a count of wrong PINs in a row into the tries left, clamped to 0 through ATTEMPTS, and
 * into the warning for that number.
 */
#include "controllers/pin_tries.h"

#include <QCoreApplication>

#include <algorithm>

namespace kestrune::pin_tries {

int left(int failures)
{
    return std::clamp(ATTEMPTS - failures, 0, ATTEMPTS);
}

QString text(int tries_left)
{
    // Zero gives no text either.
    if (tries_left >= ATTEMPTS || tries_left <= 0)
        return QString();
    if (tries_left == 1)
        return QCoreApplication::translate("PinTries", "Last try: one more wrong PIN removes the PIN.");
    return QCoreApplication::translate("PinTries", "%1 tries left before the PIN is removed.").arg(tries_left);
}

} // namespace kestrune::pin_tries
