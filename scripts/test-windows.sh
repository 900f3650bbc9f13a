#!/usr/bin/env bash
# Runs the Windows suite (mingw-w64 build) under Wine. The wine server is kept
# up for the whole run; otherwise every test start pays for a new one.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/wine-env.sh
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot --init >/dev/null 2>&1 || true
fi
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine wineboot --init >/dev/null 2>&1 || true
ctest --preset windows "$@"
