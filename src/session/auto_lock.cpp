/*
 * Maps the timer setting's text to an idle limit and compares idle time with it.
 */
#include "session/auto_lock.h"

#include <QLatin1StringView>

#include <array>
#include <utility>

namespace kestrune::auto_lock {

namespace {

// Names are compared exactly, including case.
constexpr std::array<std::pair<const char *, int>, 5> TIMED = {{
    {"1 minute", 60},
    {"5 minutes", 300},
    {"15 minutes", 900},
    {"30 minutes", 1800},
    {"1 hour", 3600},
}};

} // namespace

Policy policy(QStringView auto_lock_timer, bool lock_on_minimize)
{
    if (auto_lock_timer == QLatin1StringView("Never"))
        return Policy{std::nullopt, lock_on_minimize};
    for (const auto &[name, seconds] : TIMED)
        if (auto_lock_timer == QLatin1StringView(name))
            return Policy{seconds, lock_on_minimize};
    // Also locks on leaving the window, whatever lock_on_minimize says.
    return Policy{IMMEDIATE_IDLE_SECONDS, true};
}

bool idle_lock_due(const Policy &policy, std::int64_t idle_ms)
{
    // Without a limit this is false. Widened before multiplying; 300 seconds falls due at exactly
    // 300000 ms.
    return policy.idle_seconds && idle_ms >= std::int64_t(*policy.idle_seconds) * 1000;
}

} // namespace kestrune::auto_lock
