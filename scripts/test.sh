#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build, then each
# further stage that has its script (the OpenOCD cross-check on the normal build,
# bounded fuzz runs, the Windows build under Wine).
# First installs the Debian packages that any stage needs and the machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Everything the build and the test stages need, one Debian package a line.
packages=(
  cmake
  g++
  ninja-build
  libgtest-dev
  clang                  # fuzz stage (libFuzzer)
  libclang-rt-14-dev     # fuzz stage: libFuzzer and sanitizer runtimes
  g++-mingw-w64-x86-64   # Windows stage
  g++-mingw-w64-i686     # Windows stage, 32-bit build
  wine64                 # Windows stage: runs the 64-bit tests
  openocd                # OpenOCD stage: drives the simulated board's pin server
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2> /dev/null | grep -q "install ok installed"
}

# apt-get update and install of the missing packages only, without questions; as root,
# or through sudo.
install_missing() {
  local missing=()
  for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "test.sh: installing ${missing[*]}"
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null; then
      echo "test.sh: not root and no sudo; install these packages first: ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

install_missing
mkdir -p build build-asan
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVP2_SANITIZE=ON

for stage in scripts/openocd.sh scripts/fuzz.sh scripts/windows.sh; do
  if [ -x "$stage" ]; then
    "$stage"
  fi
done
