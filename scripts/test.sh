#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every suite: the Linux suite natively,
# the Windows suite under Wine, and the Windows client under Wine with Xvfb whenever Qt for
# Windows is there (the cache of scripts/build-qt-windows.sh, or the prebuilt archive it unpacks).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh linux
ctest --preset linux "$@"
bash scripts/build.sh windows
bash scripts/test-windows.sh "$@"
if bash scripts/build-qt-windows.sh --check || [ -f ../shared/toolchains/qt-6.4.2-mingw-w64-static.tar.xz ]; then
  started=$SECONDS
  bash scripts/build-qt-windows.sh
  bash scripts/build.sh windows-gui
  ctest --preset windows-gui "$@"
  echo "test: Windows client built and tested in $((SECONDS - started)) s"
else
  echo "test: Windows client not built: no Qt for Windows in $(bash scripts/build-qt-windows.sh --print-prefix) (make it with: bash scripts/build-qt-windows.sh, about 1.5 hours on 2 cores)"
fi
