#!/usr/bin/env bash
# Builds the tool, programs an example image of 600 KiB (more than one PROM holds, so it
# spans both PROMs) into the simulated example board, then reads both PROMs back with
# -chk. The prompt of each run is answered with Enter by the script itself.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
image_bytes=614400  # 600 KiB: 512 KiB into the first PROM, 88 KiB into the second

source scripts/packages.sh
install_missing "${BUILD_PACKAGES[@]}"
cmake -S . -B build -G Ninja > /dev/null
cmake --build build --target vestrelplay2 make_mcs
tool=$source_dir/build/vestrelplay2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vp2-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp examples/board.txt examples/device.def "$scratch"/
build/bench/make_mcs "$scratch/image.mcs" "$image_bytes"
cd "$scratch"
# The example board keeps its PROM arrays only while one process runs. The scratch copy
# names an image file per PROM (prom0.bin at the TDO end), so that the read-back run
# sees what the programming run wrote, and logs what the PROMs did.
awk '/^prom([ \t]|$)/ { sub(/^prom/, "prom image=prom" n++ ".bin") } { print }' board.txt > board.tmp
mv board.tmp board.txt
echo "log events.txt" >> board.txt
export VP2_BOARD=board.txt

echo "=== vestrelplay2 image.mcs  (image.mcs: $image_bytes data bytes)"
printf '\r' | "$tool" image.mcs
echo
echo "=== vestrelplay2 -chk"
printf '\r' | "$tool" -chk
echo
echo "=== what the board did (events.txt)"
cat events.txt
# The PROM nearest TDI is device 1 and is read first.
if cat prom1.bin prom0.bin | cmp -s - readdata.bin; then
  echo "readdata.bin ($(wc -c < readdata.bin) bytes) holds both PROMs, device 1 first."
else
  echo "readdata.bin differs from the PROM images" >&2
  exit 1
fi
