#pragma once
// The failed-attempt counter shared by unlocking, the PIN where it counts,
// master-password checks and export: five failures in a row start a lockout
// of thirty seconds, during which no check is made; when it ends the count
// starts again. Plain state: the owner ticks it once a second.
#include "core/config.h"

namespace kestrune {

class Lockout {
public:
    static constexpr int ATTEMPTS = config::DEFAULT_LOCKOUT_ATTEMPTS;  // 5
    static constexpr int SECONDS = config::DEFAULT_LOCKOUT_TIME;       // 30
    static_assert(ATTEMPTS == 5 && SECONDS == 30);

    int failed_attempts() const { return failed_; }
    int remaining() const { return remaining_; }
    bool locked_out() const { return remaining_ > 0; }

    // A failed check; true when it started the lockout.
    bool note_failure();
    // A right answer ends the run of failures; true when the count changed.
    bool note_success();
    // Unlocking resets the count (it is announced even when it was 0).
    void reset_count() { failed_ = 0; }

    // One second of the lockout passed.
    struct Tick {
        bool remaining_changed = false;
        bool ended = false;  // the lockout is over and the count is 0 again
    };
    Tick tick();

private:
    int failed_ = 0;
    int remaining_ = 0;
};

} // namespace kestrune
