#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/fuzz_*.cpp) with clang++ and runs each for
# FUZZ_SECONDS seconds (default 60) on a copy of its seed corpus. Any crash, hang,
# out-of-memory or sanitizer report makes the script fail; the inputs that caused it
# are kept in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
cxx=${FUZZ_CXX:-clang++}

mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVP2_FUZZ=ON -DVP2_TESTS=OFF > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target vp2_fuzz_all

targets=()
for source in fuzz/fuzz_*.cpp; do
  [ -e "$source" ] || continue
  targets+=("$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=()
for target in "${targets[@]}"; do
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -R "fuzz/corpus/$target/." "$work/corpus/"
  fi
  echo "fuzzing $target for $seconds s"
  if (cd "$work" && "$OLDPWD/$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" corpus \
        > "$work/log" 2>&1); then
    grep -E "^(Done|stat::number_of_executed_units)" "$work/log" || true
  else
    failed+=("$target")
    tail -n 60 "$work/log"
    mkdir -p "$build/artifacts/$target"
    cp -R "$work/artifacts/." "$build/artifacts/$target/"
    echo "FAILED: $target (inputs kept in $build/artifacts/$target/)"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
