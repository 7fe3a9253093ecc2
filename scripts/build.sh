#!/usr/bin/env bash
# Configures and builds into build/ (or $KESTRUNE_BUILD_DIR) with the default
# compiler (GCC on Debian); extra arguments go to the CMake configure step.
# KESTRUNE_WERROR=ON makes warnings errors (the test command sets it);
# KESTRUNE_JOBS sets the build's parallelism (default: all CPUs);
# KESTRUNE_BUILD_TARGETS (space-separated) builds only those targets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_BUILD_DIR:-$root/build}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Paths below the project root are hashed relative to it, so clones share the cache.
  export CCACHE_BASEDIR="$root"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRUNE_WERROR="${KESTRUNE_WERROR:-OFF}" "${launcher[@]}" "$@" >/dev/null
targets=()
for t in ${KESTRUNE_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "${KESTRUNE_JOBS:-$(nproc)}" "${targets[@]}"
