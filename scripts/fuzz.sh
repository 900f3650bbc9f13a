#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan/UBSan) in build/fuzz and runs each for the
# given number of seconds (default 300). Crashes land in build/fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Extra libFuzzer options can be passed in FUZZ_ARGS (for example FUZZ_ARGS=-max_len=65536).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_import_string fuzz_api_answer fuzz_records fuzz_traffic_snapshot
           fuzz_service_frame fuzz_service_config)
fi
exec 9>/tmp/quorvdesk-build.lock
flock 9
if [ ! -f build/fuzz/CMakeCache.txt ]; then
  cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14
fi
cmake --build build/fuzz --target "${targets[@]}"
flock -u 9
mkdir -p build/fuzz/artifacts
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  # Runs on one core; the machine is shared.
  build/fuzz/$target "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/artifacts/"$target"- -print_final_stats=1 ${FUZZ_ARGS:-}
done
