#include "jtag/instruction.h"

#include "core/result.h"
#include "core/stop.h"
#include "cable/cable.h"
#include "jtag/chain.h"
#include "jtag/tap.h"
#include "platform/platform.h"

int32_t ProgressMarkTime = 0;

namespace {
// Puts length bits of code on TDI, bit 0 first, one clock each. With leave_last the
// final bit is only set up: the exit clock of the move to idle shifts it.
void ShiftInstructionBits(uint16_t code, uint8_t length, bool leave_last) {
  for (int bit = 0; bit < length; ++bit) {
    SetPin(PIN_CODE_TDI, static_cast<uint8_t>((code >> bit) & 1));
    if (leave_last && bit == length - 1) return;
    PulseTck();
  }
}

// More than READY_LIMIT_SECONDS whole seconds since the given process-clock time.
bool ReadyLimitPassed(int32_t since) {
  const int64_t elapsed = static_cast<int64_t>(ProcessMillis()) - since;
  return elapsed / MILLIS_PER_SECOND > READY_LIMIT_SECONDS;
}

// Every device of the chain shows one 1 when all are ready.
int ReadyOnesNeeded() { return LastPosition + 1; }
}  // namespace

int32_t LoadInstruction(uint8_t code) {
  const int target = LastPosition - UpstreamCount;
  TapGoto(TAP_SHIFT_IR);
  for (int position = 0; position < target; ++position) {
    ShiftInstructionBits(ChainTable[position].bypass_code, ChainTable[position].ir_length, false);
  }
  ShiftInstructionBits(code, PROM_IR_LENGTH, UpstreamCount == 0);
  for (int position = target + 1; position <= LastPosition; ++position) {
    ShiftInstructionBits(ChainTable[position].bypass_code, ChainTable[position].ir_length,
                         position == LastPosition);
  }
  return TapGoto(TAP_IDLE);
}

int32_t WaitReady() {
  const int32_t start = ProcessMillis();
  // The ones come in at TDI and pass every bypass bit: drive TDI high, whatever the last
  // instruction bit left on it (a bypass code whose top bit is 0 would leave it low).
  SetPin(PIN_CODE_TDI, 1);
  TapGoto(TAP_SHIFT_DR);
  const int needed = ReadyOnesNeeded();
  int ones = 0;
  int samples = 0;
  do {
    if (CheckRoadStop()) return ResultCode;  // the controller stays in Shift-DR
    PulseTck();
    if (ReadTdo() == 1) ++ones;
    if (samples > POLL_CLOCK_INTERVAL) {
      // Give up where we are: the controller stays in Shift-DR.
      if (ReadyLimitPassed(start)) return Fail(RESULT_TIMEOUT);
      samples = 0;
    }
    ++samples;
  } while (ones < needed);
  return TapGoto(TAP_IDLE);
}

int32_t WaitWriteReady() {
  const int needed = ReadyOnesNeeded();
  int ones = 0;
  int samples = 0;
  uint8_t pair[2];
  do {
    if (CheckRoadStop()) return ResultCode;
    ReadyPair(pair);
    ones += pair[0] + pair[1];
    if (samples > POLL_CLOCK_INTERVAL) {
      // The limit covers every poll since the write stream's last progress mark.
      if (ReadyLimitPassed(ProgressMarkTime)) return Fail(RESULT_TIMEOUT);
      samples = 0;
    }
    ++samples;
  } while (ones < needed);
  return ResultCode;
}
