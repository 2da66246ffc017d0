#include "jtag/scan.h"

#include "cable/cable.h"
#include "core/result.h"
#include "core/stop.h"
#include "jtag/tap.h"
#include "platform/platform.h"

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
int ReadyOnesNeeded(const ChainTarget& target) { return target.last_position + 1; }
}  // namespace

void LoadInstruction(const ChainTarget& target, uint8_t code) {
  const int position = target.position();
  TapGoto(TAP_SHIFT_IR);
  for (int other = 0; other < position; ++other) {
    ShiftInstructionBits(target.devices[other].bypass_code, target.devices[other].ir_length, false);
  }
  ShiftInstructionBits(code, PROM_IR_LENGTH, target.upstream_count == 0);
  for (int other = position + 1; other <= target.last_position; ++other) {
    ShiftInstructionBits(target.devices[other].bypass_code, target.devices[other].ir_length,
                         other == target.last_position);
  }
  TapGoto(TAP_IDLE);
}

void ShiftDataByte(const ChainTarget& target, uint8_t value, bool update) {
  ShiftByteOut(value, target.upstream_count, update ? TapUpdateCycle() : NO_TMS_CLOCKS);
}

void ReadDataBytes(const ChainTarget& target, uint8_t* buffer, int count) {
  TapClockTo(TAP_SHIFT_DR);
  SetPin(PIN_CODE_TDI, 1);
  for (int i = 0; i < target.position(); ++i) ClockRise();
  ClockFall();  // the target's first data bit now stands on TDO
  ReadBytes(buffer, static_cast<int16_t>(count));
}

void EndDataRead() { TapClockTo(TAP_IDLE); }

int32_t WaitReady(const ChainTarget& target) {
  const int32_t start = ProcessMillis();
  // The ones come in at TDI and pass every bypass bit: drive TDI high, whatever the last
  // instruction bit left on it (a bypass code whose top bit is 0 would leave it low).
  SetPin(PIN_CODE_TDI, 1);
  TapGoto(TAP_SHIFT_DR);
  const int needed = ReadyOnesNeeded(target);
  int ones = 0;
  int samples = 0;
  do {
    if (const int32_t stop = CheckRoadStop()) return stop;  // the controller stays in Shift-DR
    PulseTck();
    if (ReadTdo() == 1) ++ones;
    if (samples > POLL_CLOCK_INTERVAL) {
      // Give up where we are: the controller stays in Shift-DR.
      if (ReadyLimitPassed(start)) return RESULT_TIMEOUT;
      samples = 0;
    }
    ++samples;
  } while (ones < needed);
  TapGoto(TAP_IDLE);
  return RESULT_OK;
}

int32_t WaitWriteReady(const ChainTarget& target, int32_t since) {
  const int needed = ReadyOnesNeeded(target);
  int ones = 0;
  int samples = 0;
  uint8_t pair[2];
  do {
    if (const int32_t stop = CheckRoadStop()) return stop;
    ReadyPair(pair);
    ones += pair[0] + pair[1];
    if (samples > POLL_CLOCK_INTERVAL) {
      if (ReadyLimitPassed(since)) return RESULT_TIMEOUT;
      samples = 0;
    }
    ++samples;
  } while (ones < needed);
  return RESULT_OK;
}
