// Fuzz target: any bytes as an mcs file, read the way the write stream reads it
// (look-ahead, then record) and then record by record alone.
#include "tests/support/mcs_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Every ReadRecord takes at least one line, so a file of n bytes ends within n + 1 reads.
void StreamRecords(FILE* stream, size_t size) {
  McsStream = stream;
  FileEnded = 0;
  for (size_t reads = 0; reads <= size + 1; ++reads) {
    const long before = std::ftell(stream);
    PeekMoreData();
    if (FileEnded != 0) return;
    // A look-ahead that found data leaves the position where it was.
    if (std::ftell(stream) != before) __builtin_trap();
    ReadRecord();
    if (FileEnded != 0) return;
  }
  __builtin_trap();  // the stream did not end
}

void ReadAllRecords(FILE* stream, size_t size) {
  std::rewind(stream);
  McsStream = stream;
  FileEnded = 0;
  for (size_t reads = 0; reads <= size + 1; ++reads) {
    ReadRecord();
    if (FileEnded != 0) return;
  }
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> content(data, data + size);
  content.push_back(0);  // fmemopen needs a buffer even for an empty input
  FILE* stream = fmemopen(content.data(), size, "r");
  if (stream == nullptr) return 0;
  ResetMcsReader();
  StreamRecords(stream, size);
  ReadAllRecords(stream, size);
  ResetMcsReader();
  std::fclose(stream);
  return 0;
}
