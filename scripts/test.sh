#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every suite:
# the Linux suite natively and the Windows suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh linux
ctest --preset linux "$@"
bash scripts/build.sh windows
bash scripts/test-windows.sh "$@"
