#!/usr/bin/env bash
# The Windows client (quorv_vasko.exe) as a user meets it, under Wine on a private Xvfb display
# with a tray host. One scenario per run:
#   client_under_wine.sh SCENARIO BUILD_DIR [SCREENSHOT]
#     start         starts, draws its first frame (checked on a screenshot of the window: the
#                   palette's greens and dark text), the tray menu's 退出 ends it with 0
#     second-start  the window hidden by its close button; a second start shows the box
#                   "应用程序已在运行", exits 0 once it is dismissed, and the first window is back
#     connect       an account imported by quorvctl.exe from the stand-in account API (HTTPS with
#                   Schannel, AES with CNG); the connect button runs the connect as far as Wine
#                   allows (see connect_scenario.sh), and 退出 leaves no process behind
#     connect-service  the same with quorv_hostd.exe serving the host over its named pipe: the
#                   service starts sing-box, the verifier gives up (no TUN under Wine)
# Its own WINEPREFIX (Wine's X11 driver; the other Windows tests use the null driver), and the
# Wine lock that every run of the Windows suites takes.
set -euo pipefail
scenario=$1
build=$(cd "$2" && pwd)
screenshot=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

export WINEPREFIX=${QUORV_WINE_GUI_PREFIX:-$HOME/.cache/quorvdesk-wine-gui}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Direct3D 11 under Wine draws only the window's background; OpenGL draws everything.
export QSG_RHI_BACKEND=opengl
export QUORV_REPORT_FIRST_FRAME=1 QUORV_REPORT_ACTIVATION=1

work=$(mktemp -d)
pids=()
# A certificate put into the prefix's root store for the run, taken out again at the end.
trusted_ca=
fail() {
  echo "FAIL ($scenario): $*" >&2
  # What the client itself said last, for a failure seen only once in a while.
  if [ -s "$work/client.log" ]; then
    echo "--- the client's output, last lines:" >&2
    tr -d '\r' <"$work/client.log" | tail -15 >&2
  fi
  exit 1
}
cleanup() {
  local pid
  if [ -n "$trusted_ca" ]; then
    wine "$build/tests/windows_gui/test_root_ca.exe" remove "$trusted_ca" >/dev/null 2>&1 || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 8>/tmp/quorvdesk-wine.lock
flock 8

# --- display, tray host, Wine -------------------------------------------------------------
for display in $(seq 120 160); do
  [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
trayer --edge top --align right --widthtype pixel --width 96 --height 32 >/dev/null 2>&1 &
pids+=($!)

mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot --init >/dev/null 2>&1 || true
fi
if grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true
fi
wineserver -k >/dev/null 2>&1 || true
wineserver -w || true
# Nothing of Wine's may hold this script's output open after it ends.
wineserver -p >/dev/null 2>&1
wine wineboot --init >/dev/null 2>&1 || true
# Wine's dialogs (the message box) draw with Tahoma, which has no Chinese glyphs.
for face in Tahoma 'MS Shell Dlg' 'MS Shell Dlg 2'; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v "$face" /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1 || true
done
# A fresh user: no settings, subscription or logs of an earlier run.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/quorv_vasko

# The installed layout: the executables beside data\.
install=$work/Quorvdesk
mkdir -p "$install/data"
ln -s "$build/host/window/quorv_vasko.exe" "$install/quorv_vasko.exe"
ln -s "$build/tools/quorvctl/quorvctl.exe" "$install/quorvctl.exe"

# --- helpers -----------------------------------------------------------------------------
# Waits up to $1 seconds for the command after it to succeed.
within() {
  local seconds=$1 deadline
  shift
  deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.25
  done
}
has_line() { grep -q "$2" "$1" 2>/dev/null; }
visible_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
is_visible() { [ -n "$(visible_window "$1")" ]; }
is_hidden() { [ -z "$(visible_window "$1")" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# Starts the client in the background: its process id in $started.
start_client() {
  wine "$install/quorv_vasko.exe" >"$1" 2>&1 &
  started=$!
  pids+=("$started")
}

# The exit code of a background process, in $code, once it has ended (fails after $2 seconds).
wait_for_exit() {
  within "$2" ended "$1" || fail "process $1 did not end"
  code=0
  wait "$1" || code=$?
}

# The share of the window's pixels that are green (the curve, the disc, the panel), in per mille,
# and the number of colours (gradients and anti-aliased text give thousands).
green_share() {
  convert "$1" -fx '(g>r+0.08 && g>b+0.04)?1:0' -format '%[fx:int(1000*mean)]' info:
}
colour_count() { convert "$1" -format '%k' info:; }

# Every visible window: id, name, class, geometry (for a failure's report).
list_windows() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    echo "$w [$(xdotool getwindowname "$w" 2>/dev/null)] ${WIDTH}x$HEIGHT+$X+$Y $(xprop -id "$w" WM_CLASS 2>/dev/null | cut -d= -f2)"
  done
}

# Right click on the tray icon (Wine docks it in trayer, at the top right, as a small window of
# its explorer.exe), then a left click on the menu's only item.
tray_exit() {
  local icon
  icon=$(xdotool search --onlyvisible --class 'explorer.exe' 2>/dev/null |
    while read -r w; do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      if [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ] && [ "$X" -ge 1100 ] && [ "$Y" -le 64 ]; then
        echo "$w"
      fi
    done | head -1)
  [ -n "$icon" ] || fail "no tray icon: $(list_windows)"
  # Right after a click into the window, Wine may drop the icon's first click: ask again.
  local attempt
  for attempt in 1 2 3; do
    xdotool mousemove --window "$icon" 10 15 click 3
    within 5 is_visible quorv_vasko && break
  done
  is_visible quorv_vasko || fail "no tray menu: $(list_windows)"
  xdotool mousemove --window "$(visible_window quorv_vasko)" 30 14 click 1
}

screenshot_window() {
  local window out=$1
  window=$(visible_window Quorvdesk)
  [ -n "$window" ] || fail "no visible window to photograph"
  import -window "$window" "$out"
}

# --- scenarios ---------------------------------------------------------------------------
scenario_start() {
  local client shot=$work/home.png
  start_client "$work/client.log"
  client=$started
  within 90 has_line "$work/client.log" 'quorv_vasko: first frame' ||
    fail "no first frame: $(tr -d '\r' <"$work/client.log" | tail -5)"
  within 20 is_visible Quorvdesk || fail "the window is not shown"
  sleep 2
  screenshot_window "$shot"
  [ -z "$screenshot" ] || cp "$shot" "$screenshot"
  local green colours
  green=$(green_share "$shot")
  colours=$(colour_count "$shot")
  echo "window picture: $green per mille green, $colours colours"
  # A window with only its background drawn (Direct3D 11 under Wine) has one colour.
  [ "$green" -ge 300 ] || fail "the page's greens are missing ($green per mille)"
  [ "$colours" -ge 500 ] || fail "too few colours for the page ($colours)"
  tray_exit
  wait_for_exit "$client" 30
  [ "$code" = 0 ] || fail "exit code $code after 退出"
}

# Alt+F4 after a click into the window (which gives it the keyboard; there is no window manager).
press_close_button() {
  xdotool mousemove --window "$(visible_window Quorvdesk)" 200 120 click 1
  sleep 0.5
  xdotool key alt+F4
}

scenario_second_start() {
  local first second
  start_client "$work/first.log"
  first=$started
  within 90 has_line "$work/first.log" 'quorv_vasko: first frame' || fail "no first frame"
  within 20 is_visible Quorvdesk || fail "the window is not shown"
  press_close_button
  within 20 is_hidden Quorvdesk || fail "the close button did not hide the window"
  ended "$first" && fail "closing the window ended the client"

  start_client "$work/second.log"
  second=$started
  within 60 is_visible '应用程序已在运行' || fail "no box from the second start"
  # The first instance was found by its runner-class window and brought its window back.
  within 10 has_line "$work/first.log" 'quorv_vasko: activated' ||
    fail "the first instance was not asked for its window"
  within 10 is_visible Quorvdesk || fail "the second start did not bring the window back"
  xdotool mousemove --window "$(visible_window '应用程序已在运行')" 20 20 click 1
  sleep 0.3
  xdotool key Return
  wait_for_exit "$second" 30
  [ "$code" = 0 ] || fail "the second start ended with $code"
  ended "$first" && fail "the first client ended too"
  has_line "$work/second.log" 'first frame' && fail "the second start opened a window"

  tray_exit
  wait_for_exit "$first" 30
  [ "$code" = 0 ] || fail "exit code $code after 退出"
}

case "$scenario" in
  start) scenario_start ;;
  second-start) scenario_second_start ;;
  connect) . "$here/connect_scenario.sh"; scenario_connect ;;
  connect-service) . "$here/connect_scenario.sh"; scenario_connect_service ;;
  *) fail "unknown scenario" ;;
esac
echo "PASS ($scenario)"
