#!/usr/bin/env bash
# Packs the Windows client (preset windows-gui) for a Windows user:
#   build/package/Quorvdesk-<version>-windows-x64.zip     quorv_vasko.exe, quorvctl.exe, data\
#   build/package/Quorvdesk-<version>-setup.exe           installer (NSIS) into Program Files,
#                                                         with a Start-menu entry and an uninstaller
# sing-box and wintun.dll are not shipped: the user puts data\sing-box-amd64.exe (or -arm64) and
# data\wintun.dll there (see README.md). The installed folder keeps Program Files' permissions
# (writable by administrators only); the client runs elevated and writes data\config.json.
#   scripts/package-windows.sh [--no-build]
# QUORV_WINDOWS_GUI_BUILD and QUORV_PACKAGE_DIR name another build tree and output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != --no-build ]; then
  bash scripts/build-qt-windows.sh >/dev/null
  bash scripts/build.sh windows-gui
fi
build=${QUORV_WINDOWS_GUI_BUILD:-build/windows-gui}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
version=$version+$(sed -n 's/^set(QUORV_BUILD_NUMBER \([0-9]*\))$/\1/p' CMakeLists.txt)
out=${QUORV_PACKAGE_DIR:-build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/Quorvdesk
rm -rf "$stage"
mkdir -p "$stage/data"
for exe in host/window/quorv_vasko.exe tools/quorvctl/quorvctl.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$(basename $exe)" "$build/$exe"
done
cp host/resources/data-readme.txt "$stage/data/README.txt"
sed -i 's/$/\r/' "$stage/data/README.txt"

zip_file=$out/Quorvdesk-$version-windows-x64.zip
rm -f "$zip_file"
(cd "$out" && zip -q -r -9 "$(basename "$zip_file")" Quorvdesk)
echo "package-windows: $zip_file ($(du -h "$zip_file" | cut -f1))"

if ! command -v makensis >/dev/null; then
  echo "package-windows: no installer: makensis is missing (Debian package nsis)"
  exit 0
fi
setup=$out/Quorvdesk-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" \
  -DOUTFILE="$setup" -DICON="$(pwd)/host/resources/quorv_vasko.ico" \
  scripts/quorvdesk-installer.nsi
echo "package-windows: $setup ($(du -h "$setup" | cut -f1))"
