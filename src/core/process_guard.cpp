/*
 * Reads the debug override from the environment and, unless it is set, turns off dumpability and
 * core files on Linux. A failed call does not stop the other; each result is reported separately.
 */
#include "core/process_guard.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace kestrune::process_guard {

bool debugging_allowed()
{
    return qgetenv("KESTRUNE_ALLOW_DEBUG") == "1";
}

Outcome apply(bool allow_debug)
{
    Outcome outcome;
    if (allow_debug)
        return outcome;
#if defined(Q_OS_LINUX)
    // Means only that the guard was attempted; the two flags below tell whether each call
    // succeeded.
    outcome.applied = true;
    outcome.non_dumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    // Zeroes the hard limit too, so an unprivileged process cannot raise it again.
    const struct rlimit none {0, 0};
    outcome.no_core_dumps = ::setrlimit(RLIMIT_CORE, &none) == 0;
#endif
    return outcome;
}

Outcome apply()
{
    const bool allow = debugging_allowed();
    if (allow)
        std::fprintf(stderr, "Kestrune: KESTRUNE_ALLOW_DEBUG=1: the memory guard is off (the process may be "
                             "debugged, its memory read and core files written).\n");
    return apply(allow);
}

} // namespace kestrune::process_guard
