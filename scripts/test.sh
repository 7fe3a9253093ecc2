#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
# CI builds warning-free or not at all, with GCC here and clang below.
export KESTRUNE_WERROR=ON
"$root/scripts/build.sh"
build="${KESTRUNE_BUILD_DIR:-$root/build}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600

# ---- Reliability stage -------------------------------------------------
# 20 seconds of each libFuzzer target (clang, build-fuzz/, any finding
# fails), then the whole tree built again with clang and the suite run under
# AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/, any report
# fails), whose summary closes the run.
"$root/scripts/fuzz.sh" 20
"$root/scripts/sanitize.sh"
