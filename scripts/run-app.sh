#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrune in development mode
# (the vault lives in kestrune/database/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${KESTRUNE_BUILD_DIR:-$root/build}/kestrune" "$@"
