/*
 * Counts failures in a row; the fifth sets a countdown of 30, which tick() lowers by one per call,
 * and reaching 0 clears the count.
 */
#include "session/lockout.h"

namespace kestrune {

bool Lockout::note_failure()
{
    ++failed_;
    if (failed_ < ATTEMPTS)
        return false;
    remaining_ = SECONDS;
    return true;
}

bool Lockout::note_success()
{
    if (failed_ == 0)
        return false;
    failed_ = 0;
    return true;
}

Lockout::Tick Lockout::tick()
{
    Tick t;
    if (remaining_ > 0) {
        --remaining_;
        t.remaining_changed = true;
    }
    if (remaining_ <= 0) {
        failed_ = 0;
        t.ended = true;
    }
    return t;
}

} // namespace kestrune
