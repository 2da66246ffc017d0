#include "prom/verify_pass.h"

#include <cstdio>
#include <cstring>

#include "core/result.h"
#include "core/run_options.h"
#include "cable/cable.h"
#include "jtag/chain.h"
#include "jtag/instruction.h"
#include "jtag/run_data.h"
#include "jtag/tap.h"
#include "prom/program_run.h"
#include "prom/prom_codes.h"
#include "prom/write_stream.h"

uint8_t BlockBuffer[READ_BLOCK_SIZE];
int32_t VerifyByte = 0;

namespace {

enum class BlockOutcome { TAKEN, FILE_ENDED, MISMATCH };

// What the pass compares against and where the bytes read go; fixed for one pass.
struct VerifyTargets {
  FILE* reference;   // the .wbf file of this PROM, or null: compare with ImageBuffer
  FILE* debug_copy;  // verifydata.bin with -deb (not used with a .wbf reference)
};

// Takes the bytes of one block in, counting VerifyByte and printing the progress dots.
BlockOutcome TakeBlock(const VerifyTargets& targets, int count) {
  for (int i = 0; i < count; ++i) {
    const uint8_t value = BlockBuffer[i];
    if (targets.reference != nullptr) {
      const int expected = std::fgetc(targets.reference);
      if (expected == EOF) return BlockOutcome::FILE_ENDED;
      VerifyCheckSum = static_cast<uint16_t>(VerifyCheckSum + value);
      if (value != expected) return BlockOutcome::MISMATCH;
    } else {
      if (RunOptions.debug_files) {
        if (targets.debug_copy != nullptr) std::fputc(value, targets.debug_copy);
        VerifyCheckSum = static_cast<uint16_t>(VerifyCheckSum + value);
      }
      // Bytes beyond what was sent (read only with -deb) are kept but not compared.
      if (VerifyByte < SendByte && value != ImageBuffer[VerifyByte]) {
        return BlockOutcome::MISMATCH;
      }
    }
    ++VerifyByte;
    if (VerifyByte % PROGRESS_INTERVAL == 0) std::fputc('.', stdout);
  }
  return BlockOutcome::TAKEN;
}

}  // namespace

void ReadBackBlock(uint8_t* buffer, int count) {
  LoadInstruction(PROM_READ);
  EnterShiftDr();
  TapState = TAP_SHIFT_DR;
  SetPin(PIN_CODE_TDI, 1);
  // One clock through the bypass bit of every device between the PROM and TDO.
  const int downstream = LastPosition - UpstreamCount;
  for (int i = 0; i < downstream; ++i) ClockRise();
  ClockFall();  // the PROM's first data bit now stands on TDO
  std::memset(buffer, 0, READ_BLOCK_SIZE);
  ReadBytes(buffer, static_cast<int16_t>(count));
}

void CloseReadBackBlock() {
  LeaveShiftDr();
  TapState = TAP_IDLE;
}

int32_t VerifyPass() {
  VerifyByte = 0;
  // A PROM handled without data under -deb and -wv has no .wbf file; it is then
  // verified as with -deb alone.
  const bool against_wbf = RunOptions.write_wbf && WbfStream != nullptr;
  const VerifyTargets targets{against_wbf ? WbfStream : nullptr,
                              against_wbf ? nullptr : VerifyDataStream};
  int32_t to_verify = SendByte;
  if (RunOptions.debug_files) to_verify = IMAGE_SIZE;
  if (RunOptions.write_wbf) to_verify = IMAGE_SIZE;
  if (against_wbf) std::rewind(WbfStream);
  while (VerifyByte < to_verify) {
    const int count = VerifyByte + READ_BLOCK_SIZE < to_verify ? READ_BLOCK_SIZE
                                                               : to_verify - VerifyByte;
    ReadBackBlock(BlockBuffer, count);
    const BlockOutcome outcome = TakeBlock(targets, count);
    if (outcome == BlockOutcome::MISMATCH) {
      Fail(RESULT_TDO_MISMATCH);  // the block stays open
      break;
    }
    CloseReadBackBlock();
    if (outcome == BlockOutcome::FILE_ENDED) break;
  }
  std::printf("\nVerifyByte:%d\n", VerifyByte);
  return ResultCode;
}
