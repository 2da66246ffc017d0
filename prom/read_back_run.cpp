#include "prom/read_back_run.h"

#include <cstdio>
#include <string>

#include "core/result.h"
#include "core/run_options.h"
#include "jtag/chain.h"
#include "jtag/instruction.h"
#include "jtag/run_data.h"
#include "prom/program_run.h"
#include "prom/prom_codes.h"
#include "prom/verify_pass.h"
#include "prom/write_stream.h"

FILE* ReadDataStream = nullptr;

namespace {

constexpr const char* READ_DATA_MODE = "wb";
constexpr const char* WBF_READ_MODE = "rb";

enum class BlockOutcome { TAKEN, FILE_ENDED, MISMATCH };

// -v: the next reference byte against each byte read; -chk: each byte into readdata.bin.
BlockOutcome TakeBlock(bool verify_only, int count, int32_t& bytes_read) {
  for (int i = 0; i < count; ++i) {
    const uint8_t value = BlockBuffer[i];
    if (verify_only) {
      const int expected = std::fgetc(WbfStream);
      if (expected == EOF) return BlockOutcome::FILE_ENDED;
      WriteCheckSum = static_cast<uint16_t>(WriteCheckSum + expected);
      VerifyCheckSum = static_cast<uint16_t>(VerifyCheckSum + value);
      if (value != expected) return BlockOutcome::MISMATCH;
    } else {
      ReadCheckSum = static_cast<uint16_t>(ReadCheckSum + value);
      std::fputc(value, ReadDataStream);
    }
    ++bytes_read;
    if (bytes_read % PROGRESS_INTERVAL == 0) std::fputc('.', stdout);
  }
  return BlockOutcome::TAKEN;
}

// Reads the whole target PROM. False after a mismatch (the block stays open).
bool ReadProm(bool verify_only) {
  int32_t bytes_read = 0;
  for (;;) {
    const int32_t left = IMAGE_SIZE - bytes_read;
    const int count = left < READ_BLOCK_SIZE ? left : READ_BLOCK_SIZE;
    ReadBackBlock(BlockBuffer, count);
    const BlockOutcome outcome = TakeBlock(verify_only, count, bytes_read);
    if (outcome == BlockOutcome::MISMATCH) {
      Fail(RESULT_TDO_MISMATCH);
      return false;
    }
    CloseReadBackBlock();
    if (outcome == BlockOutcome::FILE_ENDED || bytes_read >= IMAGE_SIZE) return true;
  }
}

// -v: the PROM's reference file. False (the run ends quietly) when there is none.
bool OpenReference(uint8_t prom_number) {
  const std::string& name = WbfNames[prom_number - RunOptions.skip];
  if (name.empty()) return false;
  WbfStream = std::fopen(name.c_str(), WBF_READ_MODE);
  return WbfStream != nullptr;
}

void CloseReference() {
  if (WbfStream == nullptr) return;
  std::fclose(WbfStream);
  WbfStream = nullptr;
}

void PrintSums(bool verify_only) {
  if (verify_only) {
    std::printf("CheckSum (writedata)  : %4x\n", static_cast<unsigned>(WriteCheckSum));
    std::printf("CheckSum (verifydata) : %4x\n", static_cast<unsigned>(VerifyCheckSum));
  } else {
    std::printf("CheckSum (readdata)   : %4x\n", static_cast<unsigned>(ReadCheckSum));
  }
}

}  // namespace

int32_t ReadBackRun() {
  const bool verify_only = RunOptions.verify_only;
  if (!verify_only) {
    ReadDataStream = std::fopen(READ_DATA_FILE, READ_DATA_MODE);
    if (ReadDataStream == nullptr) return ReportFileFailure("create", READ_DATA_FILE);
  }
  uint8_t prom_number = 0;
  uint8_t skip_left = RunOptions.skip;
  UpstreamCount = 0;
  for (int upstream = 0; upstream <= LastPosition; ++upstream) {
    UpstreamCount = static_cast<uint8_t>(upstream);
    if (ChainTable[LastPosition - upstream].is_prom != 1) continue;
    if (skip_left != 0) {
      --skip_left;
      ++prom_number;
      continue;
    }
    if (verify_only && !OpenReference(prom_number)) break;
    std::printf("\nDevice %d start.\n", prom_number + 1);
    LoadInstruction(PROM_BYPASS);
    LoadInstruction(PROM_LEAVE_PROGRAM);
    LoadInstruction(PROM_ENTER_PROGRAM);
    if (!ReadProm(verify_only)) break;
    LoadInstruction(PROM_LEAVE_PROGRAM);
    LoadInstruction(PROM_BYPASS);
    ++prom_number;
    CloseReference();
  }
  CloseReference();
  std::fputc('\n', stdout);
  if (ResultCode != RESULT_OK) PrintMessage(ResultCode);
  PrintSums(verify_only);
  if (ReadDataStream != nullptr) {
    std::fclose(ReadDataStream);
    ReadDataStream = nullptr;
  }
  return ResultCode;
}
