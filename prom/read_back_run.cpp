#include "prom/read_back_run.h"

#include <cstdio>
#include <string>

#include "core/result.h"
#include "core/run_options.h"
#include "core/stop.h"
#include "jtag/chain.h"
#include "jtag/instruction.h"
#include "jtag/run_data.h"
#include "prom/check_sums.h"
#include "prom/program_run.h"
#include "prom/prom_codes.h"
#include "prom/verify_pass.h"

FILE* ReadDataStream = nullptr;

namespace {

constexpr const char* READ_DATA_MODE = "wb";
constexpr const char* WBF_READ_MODE = "rb";

// -v: the next byte of the PROM's .wbf file against each byte read.
// Both sums are kept: the file's bytes as writedata, the bytes read as verifydata.
ByteOutcome TakeAgainstReference(uint8_t value, int32_t) {
  int expected = 0;
  const ByteOutcome outcome = CompareWithWbf(value, &expected);
  if (outcome != ByteOutcome::FILE_ENDED) WriteCheckSum = static_cast<uint16_t>(WriteCheckSum + expected);
  return outcome;
}

// -chk: each byte into readdata.bin and its sum.
ByteOutcome TakeReadData(uint8_t value, int32_t) {
  ReadCheckSum = static_cast<uint16_t>(ReadCheckSum + value);
  std::fputc(value, ReadDataStream);
  return ByteOutcome::TAKEN;
}

// -v: the PROM's reference file. False (the run ends quietly) when there is none.
bool OpenReference(uint8_t slot) {
  const std::string& name = WbfNames[slot];
  if (name.empty()) return false;
  WbfStream = std::fopen(name.c_str(), WBF_READ_MODE);
  return WbfStream != nullptr;
}

void CloseReference() {
  if (WbfStream == nullptr) return;
  std::fclose(WbfStream);
  WbfStream = nullptr;
}

}  // namespace

int32_t ReadBackRun() {
  const bool verify_only = RunOptions.verify_only;
  if (!verify_only) {
    ReadDataStream = std::fopen(READ_DATA_FILE, READ_DATA_MODE);
    if (ReadDataStream == nullptr) return ReportFileFailure("create", READ_DATA_FILE);
  }
  PromWalk walk(RunOptions.skip);
  PromTarget prom{};
  while (walk.Next(&prom)) {
    if (verify_only && !OpenReference(prom.slot)) break;
    std::printf("\nDevice %d start.\n", prom.ordinal + 1);
    LoadInstruction(PROM_BYPASS);
    LoadInstruction(PROM_LEAVE_PROGRAM);
    LoadInstruction(PROM_ENTER_PROGRAM);
    int32_t bytes_read = 0;
    if (!ReadBlocks(IMAGE_SIZE, bytes_read, verify_only ? TakeAgainstReference : TakeReadData)) break;
    LoadInstruction(PROM_LEAVE_PROGRAM);
    LoadInstruction(PROM_BYPASS);
    CloseReference();
  }
  CloseReference();
  if (ResultCode == RESULT_OK) CheckStop();  // a stop after the last block still counts
  std::fputc('\n', stdout);
  if (ResultCode != RESULT_OK) PrintMessage(ResultCode);
  if (verify_only) {
    PrintWriteVerifySums();
  } else {
    PrintReadSum();
  }
  if (ReadDataStream != nullptr) {
    std::fclose(ReadDataStream);
    ReadDataStream = nullptr;
  }
  return ResultCode;
}
