// Fuzz target: any bytes as an mcs file for the whole-file check. The check always ends,
// keeps no more data than allowed, and for every file it accepts (without bare carriage
// returns, which the record reader does not take for line ends) keeps exactly the data
// that the record reader takes from it.
#include "tests/support/mcs_records.h"
#include "files/mcs_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t SMALL_DATA_MAX = 64;
constexpr size_t LARGE_DATA_MAX = 0x80000;

std::vector<uint8_t> RecordReaderData(FILE* stream, size_t size) {
  std::rewind(stream);
  ResetMcsReader();
  McsStream = stream;
  FileEnded = 0;
  std::vector<uint8_t> data;
  for (size_t reads = 0; reads <= size + 1; ++reads) {
    ReadRecord();
    if (FileEnded != 0) break;
    data.insert(data.end(), RecordData, RecordData + RecordLength);
  }
  ResetMcsReader();
  return data;
}

bool HasBareCarriageReturn(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> content(data, data + size);
  content.push_back(0);  // fmemopen needs a buffer even for an empty input
  FILE* stream = fmemopen(content.data(), size, "r");
  if (stream == nullptr) return 0;
  for (const size_t data_max : {SMALL_DATA_MAX, LARGE_DATA_MAX}) {
    std::rewind(stream);
    std::vector<uint8_t> kept;
    const McsCheck check = CheckMcsStream(stream, data_max, &kept);
    if (check.verdict != McsVerdict::GOOD) continue;
    if (kept.size() > data_max) __builtin_trap();
    if (!HasBareCarriageReturn(data, size) && kept != RecordReaderData(stream, size)) {
      __builtin_trap();
    }
  }
  std::fclose(stream);
  return 0;
}
