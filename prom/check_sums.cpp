#include "prom/check_sums.h"

#include <cstdint>
#include <cstdio>


namespace {
void PrintSumLine(const char* label, uint16_t sum) {
  std::printf("CheckSum %s: %4x\n", label, static_cast<unsigned>(sum));
}
}  // namespace

void PrintWriteVerifySums(const PromRun& run) {
  PrintSumLine("(writedata)  ", run.write_check_sum);
  PrintSumLine("(verifydata) ", run.verify_check_sum);
}

void PrintReadSum(const PromRun& run) { PrintSumLine("(readdata)   ", run.read_check_sum); }
