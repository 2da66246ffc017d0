#include "jtag/tap.h"

#include "core/result.h"
#include "cable/cable.h"
#include "files/mcs.h"
#include "jtag/chain.h"
#include "jtag/run_data.h"

uint8_t TapState = TAP_RESET;

namespace {
constexpr int TAP_STATE_COUNT = 4;
constexpr int TAP_PATH_MAX = 6;

// The TMS levels that move the controller between two of the four states, first
// clock first. Any state reaches Test-Logic-Reset with five TMS-high clocks; a shift
// state is left through Exit1 and Update, which shifts one more bit.
struct TapPath {
  uint8_t length;
  uint8_t tms[TAP_PATH_MAX];
};

// Rows: from; columns: to; both in the order of TAP_STATES.
constexpr uint8_t TAP_STATES[TAP_STATE_COUNT] = {TAP_RESET, TAP_IDLE, TAP_SHIFT_DR,
                                                 TAP_SHIFT_IR};
constexpr TapPath TAP_PATHS[TAP_STATE_COUNT][TAP_STATE_COUNT] = {
    // from Test-Logic-Reset
    {{5, {1, 1, 1, 1, 1}}, {1, {0}}, {4, {0, 1, 0, 0}}, {5, {0, 1, 1, 0, 0}}},
    // from Run-Test/Idle
    {{5, {1, 1, 1, 1, 1}}, {0, {}}, {3, {1, 0, 0}}, {4, {1, 1, 0, 0}}},
    // from Shift-DR
    {{5, {1, 1, 1, 1, 1}}, {3, {1, 1, 0}}, {0, {}}, {6, {1, 1, 1, 1, 0, 0}}},
    // from Shift-IR
    {{5, {1, 1, 1, 1, 1}}, {3, {1, 1, 0}}, {5, {1, 1, 1, 0, 0}}, {0, {}}},
};
constexpr int TAP_RESET_INDEX = 0;

// Row or column of a state in TAP_PATHS; -1 for a value that is none of the four.
int TapIndex(uint8_t state) {
  for (int index = 0; index < TAP_STATE_COUNT; ++index) {
    if (TAP_STATES[index] == state) return index;
  }
  return -1;
}

void WalkPath(const TapPath& path) {
  for (int step = 0; step < path.length; ++step) TapStep(path.tms[step]);
}
}  // namespace

void TapStep(uint8_t tms) {
  SetPin(PIN_CODE_TMS, tms);
  PulseTck();
}

int32_t TapGoto(uint8_t target) {
  ResultCode = RESULT_OK;
  const int to = TapIndex(target);
  if (to < 0) return ResultCode;  // not a state the engine uses: nothing to do
  int from = TapIndex(TapState);
  if (from < 0) {
    // A belief the engine cannot have; only a reset makes the controller known again.
    WalkPath(TAP_PATHS[TAP_RESET_INDEX][TAP_RESET_INDEX]);
    from = TAP_RESET_INDEX;
  }
  // The reset path is taken whatever TapState says, so that reset from reset clocks too.
  WalkPath(TAP_PATHS[from][to]);
  TapState = target;
  return ResultCode;
}

int32_t EngineReset() {
  LastPosition = 0;
  UpstreamCount = 0;
  ResetRunData();
  ResetMcsReader();
  ResultCode = RESULT_OK;
  TapState = TAP_RESET;
  MaxDeviceNumber = 0;
  TapGoto(TAP_RESET);
  return ResultCode;
}
