#!/usr/bin/env bash
# Builds the whole tree a second time, with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs the test suite; any
# report fails. The normal build uses GCC, so every run of the test command
# builds everything with both compilers.
# Usage: scripts/sanitize.sh [extra ctest arguments]
# (KESTRUNE_WERROR=ON makes warnings errors; KESTRUNE_JOBS sets the build's
# parallelism.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_ASAN_BUILD_DIR:-$root/build-asan}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# A tree configured earlier with another compiler: CMake would switch it to
# clang but drop the options below, giving an unsanitized build. Start afresh.
if [[ -f "$build/CMakeCache.txt" ]] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++$' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRUNE_SANITIZE=ON -DKESTRUNE_WERROR="${KESTRUNE_WERROR:-OFF}" "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "${KESTRUNE_JOBS:-$(nproc)}"

export QT_QPA_PLATFORM=offscreen
# halt_on_error/abort: the first report ends the test with a failure.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$root/fuzz/asan.supp"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
# The kill loops prove crash safety in the normal build; here they only need
# to reach every code path under the sanitizers.
export KESTRUNE_CRASH_ITERATIONS="${KESTRUNE_CRASH_ITERATIONS:-12}"
ctest --test-dir "$build" --output-on-failure --parallel "${KESTRUNE_JOBS:-$(nproc)}" --timeout 900 "$@"
