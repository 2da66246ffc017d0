// Writes an mcs (Intel HEX) image of deterministic data, for the demonstration and the
// benchmark: make_mcs OUTPUT SIZE [SEED [RECORD_BYTES]].
#include <cstdio>
#include <cstdlib>

#include "bench/mcs_image.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_mcs OUTPUT SIZE [SEED [RECORD_BYTES]]\n");
    return 2;
  }
  const unsigned long size = std::strtoul(argv[2], nullptr, 0);
  const auto seed = static_cast<uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 0) : 1);
  const auto record = static_cast<unsigned>(argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 16);
  if (!mcs_image::RecordSizeFits(record)) {
    std::fprintf(stderr, "make_mcs: RECORD_BYTES must divide 65536 and be at most 128\n");
    return 2;
  }
  if (!mcs_image::WriteImage(argv[1], size, seed, record)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
