// The IEEE 1149.1 TAP controller of the simulated chain: its 16 states and the
// transition taken on each rising edge of TCK.
#pragma once
#include <cstdint>

namespace sim {

enum class TapStateId : uint8_t {
  TEST_LOGIC_RESET,
  RUN_TEST_IDLE,
  SELECT_DR_SCAN,
  CAPTURE_DR,
  SHIFT_DR,
  EXIT1_DR,
  PAUSE_DR,
  EXIT2_DR,
  UPDATE_DR,
  SELECT_IR_SCAN,
  CAPTURE_IR,
  SHIFT_IR,
  EXIT1_IR,
  PAUSE_IR,
  EXIT2_IR,
  UPDATE_IR,
};
constexpr int TAP_STATE_COUNT = 16;

// Next state from state on a rising TCK edge with TMS at tms (0 or 1).
TapStateId TapNext(TapStateId state, int tms);
// The state's name as the standard spells it, e.g. "Shift-DR".
const char* TapStateName(TapStateId state);

}  // namespace sim
