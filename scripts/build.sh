#!/usr/bin/env bash
# Configures and builds one preset: linux (default) or windows. Builds are
# serialised machine-wide: two at once on two cores only slows both.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-linux}
shift || true
exec 9>/tmp/quorvdesk-build.lock
flock 9
if [ ! -f "build/$preset/CMakeCache.txt" ]; then
  cmake --preset "$preset" "$@"
elif (($#)); then
  cmake --preset "$preset" "$@"
fi
cmake --build --preset "$preset"
