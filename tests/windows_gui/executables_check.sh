#!/usr/bin/env bash
# The two executables as shipped: each one file that imports only Windows' own DLLs (no mingw
# runtime, no Qt DLL), and what Windows reads from them before they run (resource_check.exe
# under Wine: icon 101, version 1.4.2.1 / "1.4.2+1", manifest, subsystem).
#   executables_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
export WINEPREFIX=${QUORV_WINE_GUI_PREFIX:-$HOME/.cache/quorvdesk-wine-gui}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
failed=0

# Windows' own libraries (and the API sets that stand for them).
system_dll='^(advapi32|authz|bcrypt|comdlg32|crypt32|d3d9|d3d11|d3d12|dwmapi|dwrite|dxgi|gdi32|imm32|iphlpapi|kernel32|msvcrt|ncrypt|netapi32|ole32|oleaut32|opengl32|secur32|setupapi|shcore|shell32|shlwapi|user32|userenv|uxtheme|version|winhttp|winmm|ws2_32|wtsapi32|api-ms-win-[a-z0-9-]+)\.dll$'
for exe in host/window/quorv_vasko.exe tools/quorvctl/quorvctl.exe; do
  others=$(x86_64-w64-mingw32-objdump -p "$build/$exe" | sed -n 's/^\s*DLL Name: //p' |
    tr 'A-Z' 'a-z' | grep -Ev "$system_dll" || true)
  if [ -n "$others" ]; then
    echo "FAIL: $exe imports $(echo $others)"
    failed=1
  fi
done

exec 8>/tmp/quorvdesk-wine.lock
flock 8
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
mkdir -p "$WINEPREFIX"
check() {
  local output
  if ! output=$(wine "$build/tests/windows_gui/resource_check.exe" "$(winepath -w "$build/$1")" \
    "$2" "$3" 2>&1); then
    echo "FAIL: $1: $(echo "$output" | tr -d '\r')"
    failed=1
  fi
}
check host/window/quorv_vasko.exe gui asInvoker
check tools/quorvctl/quorvctl.exe console asInvoker
[ $failed = 0 ] && echo "PASS: both executables"
exit $failed
