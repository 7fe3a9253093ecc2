#pragma once
// Keeps other programs out of the process's memory: the process is made
// non-dumpable (no debugger attaches, /proc/<pid>/mem cannot be opened by
// other processes of the same user) and core dumps are switched off, before
// the vault is ever opened. KESTRUNE_ALLOW_DEBUG=1 in the real environment (never
// from .env) leaves both off, for developers. Elsewhere than Linux nothing is done.

namespace kestrune::process_guard {

struct Outcome {
    bool applied = false;          // false: allowed to be debugged, or not Linux
    bool non_dumpable = false;     // prctl(PR_SET_DUMPABLE, 0) succeeded
    bool no_core_dumps = false;    // setrlimit(RLIMIT_CORE, 0) succeeded
};

// True when KESTRUNE_ALLOW_DEBUG is "1".
bool debugging_allowed();

// Applies the guard unless allow_debug; never throws.
Outcome apply(bool allow_debug);

// apply(debugging_allowed()); when debugging is allowed, one line on
// standard error says the guard is off.
Outcome apply();

} // namespace kestrune::process_guard
