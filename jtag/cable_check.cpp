#include "jtag/cable_check.h"

#include "cable/cable.h"
#include "jtag/chain.h"
#include "jtag/tap.h"

namespace {
// The pattern goes in after enough zeros to clear every bypass bit the probe can tell
// apart, and is followed by as many, so that it comes out whole at any delay up to the
// largest. Its first bit is 1, so it can match itself at one delay only.
constexpr uint32_t PROBE_PATTERN = 0xB38F0E4D;
constexpr int PATTERN_BITS = 32;
constexpr int LEAD_CLOCKS = CABLE_CHECK_DELAY_MAX;
constexpr int PROBE_CLOCKS = LEAD_CLOCKS + PATTERN_BITS + CABLE_CHECK_DELAY_MAX;

uint8_t SentBit(int clock) {
  const int bit = clock - LEAD_CLOCKS;
  if (bit < 0 || bit >= PATTERN_BITS) return 0;
  return static_cast<uint8_t>((PROBE_PATTERN >> (PATTERN_BITS - 1 - bit)) & 1);
}

// Every instruction register filled with ones, then Shift-DR; the exit from Shift-IR
// shifts one more and Update-IR loads them.
void EveryDeviceInBypass() {
  TapGoto(TAP_RESET);
  TapGoto(TAP_SHIFT_IR);
  SetPin(PIN_CODE_TDI, 1);
  for (int bit = 1; bit < IR_CHAIN_MAX; ++bit) PulseTck();
  TapGoto(TAP_SHIFT_DR);
}

// The clocks from TDI to TDO at which every sample after the lead-in agrees with the bit
// sent that many clocks before; -1 when none does.
int PatternDelay(const uint8_t* samples) {
  for (int delay = 0; delay <= CABLE_CHECK_DELAY_MAX; ++delay) {
    bool agrees = true;
    for (int clock = LEAD_CLOCKS; clock < PROBE_CLOCKS && agrees; ++clock) {
      agrees = samples[clock] == SentBit(clock - delay);
    }
    if (agrees) return delay;
  }
  return -1;
}
}  // namespace

CableCheck CheckCable() {
  EveryDeviceInBypass();
  // Each bit is set up with TCK low, and TDO is sampled with TCK high, before the
  // falling edge on which the devices change it: a device in BYPASS shows the bit of the
  // clock before, a wire from TDI to TDO the bit being sent.
  uint8_t samples[PROBE_CLOCKS];
  for (int clock = 0; clock < PROBE_CLOCKS; ++clock) {
    SetPin(PIN_CODE_TDI, SentBit(clock));
    ClockRise();
    samples[clock] = ReadTdo();
    ClockFall();
  }
  TapGoto(TAP_RESET);
  CableCheck check{CableShows::GARBLED, samples[0], -1, PROBE_CLOCKS, 0};
  for (int clock = 1; clock < PROBE_CLOCKS; ++clock) {
    if (samples[clock] != samples[clock - 1]) ++check.tdo_changes;
  }
  if (check.tdo_changes == 0) {
    check.shows = CableShows::TDO_STUCK;
    return check;
  }
  check.delay = PatternDelay(samples);
  if (check.delay == 0) check.shows = CableShows::NO_DELAY;
  if (check.delay > 0) check.shows = CableShows::DELAYED;
  return check;
}
