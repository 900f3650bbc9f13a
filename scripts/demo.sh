#!/usr/bin/env bash
# A newcomer's first connect without an account or sing-box: the stand-in account API and the
# stand-in sing-box in a network namespace of their own, a demo account imported, and the real
# client's window opened there with a banner that says it is a demonstration. Needs root (the
# namespace and the stand-in's TUN device). Nothing reaches the machine's own network or the
# user's per-user folders: the namespace has only its own loopback, and APPDATA, HOME, the XDG
# folders and the client's install folder live in a temporary folder removed at the end.
#
#   sudo bash scripts/demo.sh             # on your display (DISPLAY), or a private Xvfb without one
#   sudo bash scripts/demo.sh --xvfb      # always on a private Xvfb (look at it with the printed
#                                         # import/xdotool commands)
#   sudo bash scripts/demo.sh --no-build  # with what build/linux already holds
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ "${1:-}" = --inside ]; then
  shift
  inside=1
else
  inside=0
fi

use_xvfb=0
build_first=1
for arg in "$@"; do
  case "$arg" in
    --xvfb) use_xvfb=1 ;;
    --no-build) build_first=0 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done

say() { echo "demo: $*" >&2; }

# Waits for the child; Ctrl+C, TERM or HUP end it first. Exits with its status.
finish_after() {
  local child=$1 status=0
  trap 'kill -TERM "$child" 2>/dev/null' INT TERM HUP
  while :; do
    wait "$child" && status=0 || status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  trap - INT TERM HUP
  exit "$status"
}

if [ "$inside" = 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    say "needs root for its private network namespace and the stand-in's TUN device:"
    say "    sudo bash scripts/demo.sh"
    exit 1
  fi
  if [ "$build_first" = 1 ]; then
    bash scripts/install-deps.sh
    bash scripts/build.sh linux
  fi
  for program in host/window/quorv_vasko tools/quorvctl/quorvctl \
                 tests/support/fake_singbox/fake_singbox tests/support/account_api/account_api_server; do
    if [ ! -x "build/linux/$program" ]; then
      say "build/linux/$program is missing: run without --no-build"
      exit 1
    fi
  done
  work=$(mktemp -d /tmp/quorvdesk-demo.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  # The user's X authority is looked up through HOME, which the demo replaces.
  if [ -z "${XAUTHORITY:-}" ]; then
    for candidate in "${HOME:-/root}/.Xauthority" \
                     "$(getent passwd "${SUDO_USER:-root}" | cut -d: -f6)/.Xauthority"; do
      if [ -f "$candidate" ]; then
        export XAUTHORITY=$candidate
        break
      fi
    done
  fi
  # A network namespace (loopback only) and a mount namespace whose changes stay private. Run in
  # the background so that Ctrl+C or a kill reaches the demo at once (bash defers its traps while
  # a foreground child runs).
  DEMO_WORK=$work unshare --net --mount --propagation private \
    bash "$repo/scripts/demo.sh" --inside "$@" &
  finish_after "$!"
fi

# ---- inside the private namespaces ----
work=${DEMO_WORK:?}
ip link set lo up
# A VPN service installed on this machine answers on its socket outside the namespace: point the
# client at a socket nobody serves and hide the default one, so that it runs its own host here.
export QUORV_SERVICE_ENDPOINT=$work/no-service.sock
if [ -d /run/quorvdesk ]; then
  mount -t tmpfs -o mode=755 tmpfs /run/quorvdesk
fi
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  say "the client ended (exit code $status); the demo's stand-ins are stopped, its folders removed"
}
trap cleanup EXIT

build=$repo/build/linux
case "$(uname -m)" in
  x86_64) arch=amd64 ;;
  aarch64) arch=arm64 ;;
  *) say "no stand-in sing-box name for $(uname -m)"; exit 1 ;;
esac

# Private per-user folders: the client's settings, subscription and logs stay in the demo.
mkdir -p "$work"/{appdata,home,data,config,cache,runtime}
chmod 700 "$work/runtime"
export APPDATA=$work/appdata HOME=$work/home XDG_DATA_HOME=$work/data
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime

# The client's own install folder, root's alone as an elevated start requires, with the stand-in
# sing-box where the real one would be.
install -d -m 755 "$work/install" "$work/install/data"
install -m 755 "$build/host/window/quorv_vasko" "$work/install/quorv_vasko"
install -m 755 "$build/tests/support/fake_singbox/fake_singbox" \
  "$work/install/data/sing-box-$arch"

# The stand-in account API (HTTPS on this namespace's loopback) with a certificate authority of
# its own, trusted only inside this mount namespace.
"$build/tests/support/account_api/account_api_server" "$work/ca.pem" ok demo demo-password \
  >"$work/api.out" 2>"$work/api.err" &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^PORT ' "$work/api.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$work/api.out")
if [ -z "$port" ]; then
  say "the stand-in account API did not start:"; cat "$work/api.err" >&2; exit 1
fi
cp -a /etc/ssl/certs "$work/certs"
cp "$work/ca.pem" "$work/certs/quorvdesk-demo-ca.pem"
cat "$work/ca.pem" >>"$work/certs/ca-certificates.crt"
openssl rehash "$work/certs" >/dev/null 2>&1 || c_rehash "$work/certs" >/dev/null
mount --bind "$work/certs" /etc/ssl/certs

# The demo account, imported as a user would paste it.
import=sdwan://$(printf 'demo:demo-password#https://127.0.0.1:%s' "$port" | base64 -w0)
say "importing the demo account: $import"
"$build/tools/quorvctl/quorvctl" import "$import" 2>"$work/import.err" || {
  say "the import failed:"; cat "$work/import.err" >&2; exit 1
}

# A display: the user's, or a private Xvfb with a tray host so that closing hides to the tray.
if [ "$use_xvfb" = 1 ] || [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=:$n
  unset XAUTHORITY
  trayer --edge top --align right --widthtype pixel --width 120 >/dev/null 2>&1 &
  pids+=($!)
  say "the window is on the private display $DISPLAY; from another terminal:"
  say "    import -display $DISPLAY -window root demo.png      # a picture"
  say "    DISPLAY=$DISPLAY xdotool search --name Quorvdesk   # the window, for xdotool"
fi

say "opening the client (connect, totals, settings and the log page work; 退出 in the tray or"
say "closing the window without a tray ends the demo)"
cd "$work/install"
QUORV_DEMO=1 QT_QPA_PLATFORM=xcb ./quorv_vasko &
finish_after "$!"
