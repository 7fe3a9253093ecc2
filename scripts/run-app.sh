#!/usr/bin/env bash
# Installs what building and running need (not the test tool chain), builds
# only the application, and starts Kestrune in development mode (the vault
# lives in kestrune/database/). Arguments go to kestrune.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --app
KESTRUNE_BUILD_TARGETS=kestrune "$root/scripts/build.sh"
exec "${KESTRUNE_BUILD_DIR:-$root/build}/kestrune" "$@"
