#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal
# build and its tests, then fuzzing, then the sanitizer build and its tests.
# Every stage runs even when an earlier one failed, so one failing test does
# not hide what the others would have found; the stages' results are listed
# at the end and the exit status is non-zero when any stage failed.
# KESTRUNE_JOBS bounds the builds and ctest's parallelism (default: all CPUs).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" || exit 1
# CI builds warning-free or not at all, with GCC here and clang below.
export KESTRUNE_WERROR=ON
export KESTRUNE_JOBS="${KESTRUNE_JOBS:-$(nproc)}"
build="${KESTRUNE_BUILD_DIR:-$root/build}"
export QT_QPA_PLATFORM=offscreen

results=()
failed=0
stage() {
  local name="$1"; shift
  if "$@"; then
    results+=("passed  $name")
  else
    results+=("FAILED  $name (exit $?)")
    failed=1
  fi
}

normal_suite() {
  "$root/scripts/build.sh" || return
  ctest --test-dir "$build" --output-on-failure --parallel "$KESTRUNE_JOBS" --timeout 600
}

stage "build and tests" normal_suite
# ---- Reliability stages ------------------------------------------------
# 20 seconds of each libFuzzer target (clang, build-fuzz/, any finding
# fails), then the whole tree built again with clang and the suite run under
# AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/, any report
# fails).
stage "fuzzing" "$root/scripts/fuzz.sh" 20
stage "sanitizers" "$root/scripts/sanitize.sh"

echo
echo "Stages:"
printf '  %s\n' "${results[@]}"
exit "$failed"
