#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build, then each
# further stage that has its script (the OpenOCD cross-check on the normal build,
# bounded fuzz runs, the Windows build under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

mkdir -p build build-asan
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVP2_SANITIZE=ON

for stage in scripts/openocd.sh scripts/fuzz.sh scripts/windows.sh; do
  if [ -x "$stage" ]; then
    "$stage"
  fi
done
