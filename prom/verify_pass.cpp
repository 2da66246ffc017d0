#include "prom/verify_pass.h"

#include <cstdio>
#include <cstring>

#include "core/result.h"
#include "core/run_options.h"
#include "core/stop.h"
#include "jtag/instruction.h"
#include "jtag/run_data.h"
#include "jtag/tap.h"
#include "prom/program_run.h"
#include "prom/prom_codes.h"
#include "prom/run_outputs.h"
#include "prom/write_stream.h"

uint8_t BlockBuffer[READ_BLOCK_SIZE];
int32_t VerifyByte = 0;

namespace {

// Against the PROM's .wbf file, which ends the pass where it ends.
ByteOutcome TakeAgainstWbf(uint8_t value, int32_t) {
  int expected = 0;
  return CompareWithWbf(value, &expected);
}

// Against what was sent; with -deb also into verifydata.bin and its sum. Bytes beyond
// what was sent (read only with -deb or -wv) are kept but not compared.
ByteOutcome TakeAgainstImage(uint8_t value, int32_t index) {
  if (RunOptions.debug_files) {
    if (OutputIsOpen(VerifyDataFile) && OutputPut(VerifyDataFile, value) != RESULT_OK) {
      return ByteOutcome::FAILED;
    }
    VerifyCheckSum = static_cast<uint16_t>(VerifyCheckSum + value);
  }
  if (index < SendByte && value != ImageBuffer[index]) return ByteOutcome::MISMATCH;
  return ByteOutcome::TAKEN;
}

}  // namespace

ByteOutcome CompareWithWbf(uint8_t value, int* expected) {
  *expected = std::fgetc(WbfStream);
  if (*expected == EOF) return ByteOutcome::FILE_ENDED;
  VerifyCheckSum = static_cast<uint16_t>(VerifyCheckSum + value);
  return value == *expected ? ByteOutcome::TAKEN : ByteOutcome::MISMATCH;
}

void ReadBackBlock(uint8_t* buffer, int count) {
  LoadInstruction(PROM_READ);
  std::memset(buffer, 0, READ_BLOCK_SIZE);
  ReadDataBytes(buffer, count);
}

void CloseReadBackBlock() { EndDataRead(); }

bool ReadBlocks(int32_t total, int32_t& taken, ByteTaker take) {
  while (taken < total) {
    if (CheckStop()) return false;
    const int count = total - taken < READ_BLOCK_SIZE ? total - taken : READ_BLOCK_SIZE;
    ReadBackBlock(BlockBuffer, count);
    if (CheckStop()) return false;  // bytes read over a failed road mean nothing
    for (int i = 0; i < count; ++i) {
      const ByteOutcome outcome = take(BlockBuffer[i], taken);
      if (outcome == ByteOutcome::MISMATCH) {
        Fail(RESULT_TDO_MISMATCH);  // the block stays open: the run ends here
        return false;
      }
      if (outcome == ByteOutcome::FAILED) return false;  // as a mismatch, with its own code
      if (outcome == ByteOutcome::FILE_ENDED) {
        CloseReadBackBlock();
        return true;
      }
      ++taken;
      if (taken % PROGRESS_INTERVAL == 0) std::fputc('.', stdout);
    }
    CloseReadBackBlock();
  }
  return true;
}

int32_t VerifyPass() {
  VerifyByte = 0;
  // A PROM handled without data under -deb and -wv has no .wbf file; it is then
  // verified as with -deb alone.
  const bool against_wbf = RunOptions.write_wbf && WbfStream != nullptr;
  int32_t to_verify = SendByte;
  if (RunOptions.debug_files) to_verify = IMAGE_SIZE;
  // The .wbf file holds the bytes sent, and exactly those are compared with it.
  if (against_wbf) to_verify = SendByte;
  if (against_wbf) std::rewind(WbfStream);
  const bool went_on = ReadBlocks(to_verify, VerifyByte, against_wbf ? TakeAgainstWbf : TakeAgainstImage);
  // A reference that ends before the bytes sent is no match for them.
  if (went_on && VerifyByte < to_verify) Fail(RESULT_TDO_MISMATCH);
  std::printf("\nVerifyByte:%d\n", VerifyByte);
  return ResultCode;
}
