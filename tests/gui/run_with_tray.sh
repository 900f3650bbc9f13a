#!/bin/sh
# Runs a GUI test binary on a private Xvfb display with a tray host, so that the tray icon can
# exist. Without Xvfb or trayer the tray cases skip themselves.
set -u
for display in $(seq 71 99); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $tray $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
tries=0
until [ -e "/tmp/.X11-unix/X$display" ] || [ $tries -ge 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
DISPLAY=":$display" trayer --edge top --align right --widthtype pixel --width 120 >/dev/null 2>&1 &
tray=$!
sleep 1
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
