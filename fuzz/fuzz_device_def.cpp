// Fuzz target: any bytes as a device.def file.
#include "core/result.h"
#include "files/device_def.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loader prints its messages on standard output; keep the fuzzer's log readable.
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> content(data, data + size);
  content.push_back(0);  // fmemopen needs a buffer even for an empty input
  FILE* stream = fmemopen(content.data(), size, "r");
  if (stream == nullptr) return 0;
  const int32_t result = LoadDeviceDefsFrom(stream);
  std::fclose(stream);
  if (result != RESULT_OK && result != RESULT_BAD_PARAMETER) __builtin_trap();
  if (DeviceDefCount > DEVICE_DEF_MAX) __builtin_trap();
  for (int i = 0; i < DeviceDefCount; ++i) {
    const int ir_length = DeviceDefTable.ir_length[i];
    if (ir_length < 1 || ir_length > 16) __builtin_trap();
    if (DeviceDefTable.bypass_code[i] >> ir_length != 0) __builtin_trap();
  }
  return 0;
}
