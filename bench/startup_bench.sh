#!/bin/sh
# Time from process start to the first frame of quorv_vasko and its resident memory right
# after, offscreen and under Xvfb; prints the median of RUNS runs (default 7) for each.
# Usage: bench/startup_bench.sh [path/to/quorv_vasko]
set -u
exe=${1:-build/linux/host/window/quorv_vasko}
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

one_run() {
    out="$work/out.txt"
    rm -rf "$work/appdata"
    start=$(date +%s%N)
    APPDATA="$work/appdata" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
        QUORV_REPORT_FIRST_FRAME=1 "$exe" >"$out" 2>&1 &
    pid=$!
    while ! grep -q "first frame" "$out" 2>/dev/null; do
        kill -0 $pid 2>/dev/null || break
        sleep 0.005
    done
    now=$(date +%s%N)
    rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status 2>/dev/null)
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    echo "$(( (now - start) / 1000000 )) ${rss:-0}"
}

measure() {
    label=$1
    : >"$work/results"
    for _ in $(seq "$runs"); do one_run >>"$work/results"; done
    ms=$(cut -d' ' -f1 "$work/results" | median)
    kb=$(cut -d' ' -f2 "$work/results" | median)
    echo "$label: first frame ${ms} ms, resident ${kb} kB (median of $runs)"
}

QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software measure offscreen

Xvfb :93 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=:93 QT_QPA_PLATFORM=xcb measure xvfb
