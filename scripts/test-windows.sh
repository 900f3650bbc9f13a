#!/usr/bin/env bash
# Runs the Windows suite (mingw-w64 build) under Wine. The wine server is kept
# up for the whole run; otherwise every test start pays for a new one. Runs are
# serialised: one run's `wineserver -k` would end another's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/wine-env.sh
exec 8>/tmp/quorvdesk-wine.lock
flock 8
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot --init >/dev/null 2>&1 || true
fi
# Tests create windows and message boxes; without an X display only the null driver can. A
# desktop process started before the setting keeps the old driver, hence the restart.
if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w || true
fi
wineserver -p || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The first process of the server boots the prefix by itself; "wineboot --init" on top of that
# starts a second service manager, and services started later then never report running.
wine wineboot >/dev/null 2>&1 || true
ctest --preset windows "$@"
