#!/usr/bin/env bash
# The package a Windows user gets: scripts/package-windows.sh makes the zip and the installer from
# this build; the installer runs silently under Wine and must put both executables and data\ into
# Program Files with a Start-menu entry and an uninstall entry, and its uninstaller must take
# all of it away again.
#   installer_under_wine.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${QUORV_WINE_GUI_PREFIX:-$HOME/.cache/quorvdesk-wine-gui}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
fail() {
  echo "FAIL (installer): $*" >&2
  exit 1
}
trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

(cd "$repo" && QUORV_WINDOWS_GUI_BUILD=$build QUORV_PACKAGE_DIR=$work \
  bash scripts/package-windows.sh --no-build)
unzip -Z1 "$work"/Quorvdesk-*-windows-x64.zip | sort >"$work/zip.txt"
printf '%s\n' Quorvdesk/ Quorvdesk/data/ Quorvdesk/data/README.txt Quorvdesk/quorv_vasko.exe \
  Quorvdesk/quorvctl.exe | diff - "$work/zip.txt" || fail "the zip holds other files"

exec 8>/tmp/quorvdesk-wine.lock
flock 8
for display in $(seq 161 199); do
  [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1
wine wineboot --init >/dev/null 2>&1 || true

drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/Quorvdesk"
link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvdesk.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvdesk'
cp "$work"/Quorvdesk-*-setup.exe "$work/setup.exe"
wine "$work/setup.exe" /S || fail "the installer failed"
for file in quorv_vasko.exe quorvctl.exe uninstall.exe data/README.txt; do
  [ -f "$folder/$file" ] || fail "not installed: $file"
done
[ -f "$link" ] || fail "no Start-menu entry"
wine reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' ||
  fail "no uninstall entry"
cmp -s "$folder/quorv_vasko.exe" "$work/Quorvdesk/quorv_vasko.exe" || fail "a different client"

# What the user puts there later goes with the uninstall too.
touch "$folder/data/wintun.dll" "$folder/data/config.json"
wine "$folder/uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller copies itself away and finishes from there.
for _ in $(seq 100); do [ -e "$folder" ] || break; sleep 0.2; done
[ ! -e "$folder" ] || fail "left behind: $(cd "$folder" && find . -mindepth 1)"
[ ! -e "$link" ] || fail "the Start-menu entry is left"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is left"
echo "PASS (installer)"
