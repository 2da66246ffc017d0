#!/usr/bin/env bash
# The Windows stage: cross-builds the tool with mingw-w64 and runs the test suite
# through Wine (64-bit), then checks that the 32-bit build compiles without warnings,
# and that each program imports only functions of the oldest Windows it is for.
# Needs g++-mingw-w64-x86-64, g++-mingw-w64-i686 and wine64.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
source_dir=$PWD

wine_dir=""
for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 /usr/lib64/wine/wine64; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    wine_dir=$(dirname "$candidate")
    break
  fi
done
if [ -z "$wine_dir" ]; then
  echo "windows.sh: wine64 not found" >&2
  exit 1
fi
wineserver=$wine_dir/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# One fresh Wine prefix for the whole stage (test discovery at build time and ctest
# both use it); the server stays up until the end instead of restarting per program.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vp2-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
stop_wine() {
  "$wineserver" -k > /dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
"$wineserver" -p
"$wine_dir/wine64" wineboot --init > /dev/null 2>&1 || true

configure() {
  local dir=$1
  shift
  cmake -S "$source_dir" -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
}

# Warnings are errors in both builds: code that warns only for Windows shows up here.
mkdir -p build-win64 build-win32
configure build-win64 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Werror \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-x86_64-w64-mingw32.cmake"
cmake --build build-win64 -j "$jobs"
tests_status=0
(cd build-win64 && ctest --output-on-failure -j "$jobs") || tests_status=$?

# Compile only: this machine cannot run 32-bit programs. Built even after a failed test,
# so that one run shows all results.
configure build-win32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVP2_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-Werror \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-i686-w64-mingw32.cmake"
cmake --build build-win32 -j "$jobs"

# A Windows that lacks one imported function refuses to start the program at all, so
# each import must be on the list for the oldest Windows the build is for.
imports_status=0
check_imports() {
  local triple=$1 dir=$2
  scripts/check_imports.sh "$triple-objdump" "$dir/vestrelplay2.exe" \
    "cmake/imports-$triple.txt" || imports_status=1
}
check_imports x86_64-w64-mingw32 build-win64
check_imports i686-w64-mingw32 build-win32
[ "$tests_status" -ne 0 ] && exit "$tests_status"
exit "$imports_status"
