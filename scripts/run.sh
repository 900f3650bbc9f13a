#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh linux
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
No display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the client's window cannot open.
Start it under a virtual display instead:
    xvfb-run -a bash scripts/run.sh
MSG
  exit 1
fi
exec build/linux/host/window/quorv_vasko "$@"
