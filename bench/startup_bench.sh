#!/bin/bash
# Time from process start to the first frame and the resident memory right after, of
# quorv_vasko and, in turns with it, of a minimal Qt Quick window of the same size that draws only
# the shell's curve and the pulsing halo (quorv_bench_minimal_window): offscreen and under Xvfb.
# Prints the median of RUNS runs (default 7) of each and the client's ratio to the minimal window.
# Usage: bash bench/startup_bench.sh [path/to/quorv_vasko [path/to/quorv_bench_minimal_window]]
set -u
exe=${1:-build/linux/host/window/quorv_vasko}
minimal=${2:-build/linux/bench/quorv_bench_minimal_window}
runs=${RUNS:-7}
work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# One start of $1 in fresh private folders: "<ms to first frame> <resident kB>". The output is
# read as it comes through a FIFO and the clock is the shell's own: no polling loop and no
# process started at the end take time or a core from the program measured.
one_run() {
    local fifo="$work/out.fifo" start now rss pid line
    rm -rf "$work/appdata" "$work/home" "$work/xdg" "$fifo"
    mkfifo "$fifo"
    start=${EPOCHREALTIME/[.,]/}
    APPDATA="$work/appdata" HOME="$work/home" XDG_DATA_HOME="$work/xdg" \
        XDG_RUNTIME_DIR="$work/runtime" QUORV_REPORT_FIRST_FRAME=1 "$1" >"$fifo" 2>&1 &
    pid=$!
    exec 3<"$fifo"
    while IFS= read -r line <&3; do
        [[ $line == *"first frame"* ]] && break
    done
    now=${EPOCHREALTIME/[.,]/}
    rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status 2>/dev/null)
    kill $pid 2>/dev/null
    exec 3<&-
    wait $pid 2>/dev/null
    echo "$(( (now - start) / 1000 )) ${rss:-0}"
}

measure() {
    label=$1
    : >"$work/client" && : >"$work/minimal"
    for _ in $(seq "$runs"); do
        one_run "$minimal" >>"$work/minimal"
        one_run "$exe" >>"$work/client"
    done
    for who in minimal client; do
        eval "${who}_ms=\$(cut -d' ' -f1 \"\$work/$who\" | median)"
        eval "${who}_kb=\$(cut -d' ' -f2 \"\$work/$who\" | median)"
    done
    echo "$label (median of $runs, in turns):"
    echo "  minimal window: first frame ${minimal_ms} ms, resident ${minimal_kb} kB"
    echo "  quorv_vasko:    first frame ${client_ms} ms, resident ${client_kb} kB"
    awk -v cm="$client_ms" -v mm="$minimal_ms" -v ck="$client_kb" -v mk="$minimal_kb" 'BEGIN {
        printf "  ratio:          first frame %.2f x, resident %.2f x\n", cm / mm, ck / mk }'
}

QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software measure offscreen

display=93
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=":$display" QT_QPA_PLATFORM=xcb measure xvfb
