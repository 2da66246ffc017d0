#include "prom/check_sums.h"

#include <cstdint>
#include <cstdio>

#include "jtag/run_data.h"

namespace {
void PrintSumLine(const char* label, uint16_t sum) {
  std::printf("CheckSum %s: %4x\n", label, static_cast<unsigned>(sum));
}
}  // namespace

void PrintWriteVerifySums() {
  PrintSumLine("(writedata)  ", WriteCheckSum);
  PrintSumLine("(verifydata) ", VerifyCheckSum);
}

void PrintReadSum() { PrintSumLine("(readdata)   ", ReadCheckSum); }
