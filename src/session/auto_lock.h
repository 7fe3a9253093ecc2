#pragma once
// When the vault locks by itself: what the "auto_lock_timer" and
// "lock_on_minimize" settings mean. The views and the session read this one
// rule; none restates it.
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kestrune::auto_lock {

// "Immediately" locks when the window is left and also after this idle time,
// so that an unattended open window does not stay unlocked.
inline constexpr int IMMEDIATE_IDLE_SECONDS = 60;

struct Policy {
    std::optional<int> idle_seconds;  // nullopt: no lock by idle time
    bool on_window_leave = false;     // minimised or hidden to the tray
};

// The policy of an account's settings. An unknown timer value reads as
// "Immediately" (the default), never as "Never".
Policy policy(QStringView auto_lock_timer, bool lock_on_minimize);

// Whether the vault is due to lock after idle_ms milliseconds without input
// or action.
bool idle_lock_due(const Policy &policy, std::int64_t idle_ms);

} // namespace kestrune::auto_lock
