#!/usr/bin/env bash
# Rebuilds the built-in logo images from scripts/make_builtin_logos.cpp.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
c++ -std=c++20 -fPIC -O1 "$root/scripts/make_builtin_logos.cpp" -o "$tmp/make_builtin_logos" \
  $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$tmp/make_builtin_logos" "$root/kestrune/assets/logos"
