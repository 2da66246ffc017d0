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
#include "prom/run_end.h"
#include "prom/run_outputs.h"
#include "prom/verify_pass.h"

namespace {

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
  return OutputPut(ReadDataFile, value) == RESULT_OK ? ByteOutcome::TAKEN : ByteOutcome::FAILED;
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
  PromWork = PromWorkRecord{};
  if (!verify_only && OutputOpen(ReadDataFile, READ_DATA_FILE) != RESULT_OK) return ResultCode;
  PromWalk walk(RunOptions.skip);
  PromTarget prom{};
  while (walk.Next(&prom)) {
    if (CheckStop()) break;
    if (verify_only && !OpenReference(prom.slot)) break;
    PromWorkStart(prom.ordinal, verify_only ? "verifying" : "reading");
    std::printf("\nDevice %d start.\n", prom.ordinal + 1);
    LoadInstruction(PROM_BYPASS);
    LoadInstruction(PROM_LEAVE_PROGRAM);
    LoadInstruction(PROM_ENTER_PROGRAM);
    PromWork.in_programming_mode = true;
    int32_t bytes_read = 0;
    if (!ReadBlocks(IMAGE_SIZE, bytes_read, verify_only ? TakeAgainstReference : TakeReadData)) break;
    LoadInstruction(PROM_LEAVE_PROGRAM);
    LoadInstruction(PROM_BYPASS);
    PromWork.in_programming_mode = false;
    CloseReference();
  }
  CloseReference();
  if (ResultCode == RESULT_OK) CheckStop();  // a stop after the last block still counts
  // An interruption or a file that could not be written has said so; the PROM is only
  // taken out of programming mode.
  const bool mid_prom = EndsMidProm(ResultCode);
  if (mid_prom) EndMidProm();
  // readdata.bin takes its name only after a whole run.
  if (ResultCode != RESULT_OK) OutputAbandon(ReadDataFile);
  std::fputc('\n', stdout);
  if (OutputIsOpen(ReadDataFile)) OutputCommit(ReadDataFile);
  if (ResultCode != RESULT_OK && !mid_prom && ResultCode != RESULT_FILE_NOT_FOUND) {
    PrintMessage(ResultCode);
  }
  if (verify_only) {
    PrintWriteVerifySums();
  } else {
    PrintReadSum();
  }
  return ResultCode;
}
