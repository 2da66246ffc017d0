#include "sim/tap.h"

namespace sim {
namespace {

using S = TapStateId;

struct TapRow {
  TapStateId on_tms_low;
  TapStateId on_tms_high;
  const char* name;
};

// Indexed by TapStateId.
constexpr TapRow TAP_TABLE[TAP_STATE_COUNT] = {
    {S::RUN_TEST_IDLE, S::TEST_LOGIC_RESET, "Test-Logic-Reset"},
    {S::RUN_TEST_IDLE, S::SELECT_DR_SCAN, "Run-Test/Idle"},
    {S::CAPTURE_DR, S::SELECT_IR_SCAN, "Select-DR-Scan"},
    {S::SHIFT_DR, S::EXIT1_DR, "Capture-DR"},
    {S::SHIFT_DR, S::EXIT1_DR, "Shift-DR"},
    {S::PAUSE_DR, S::UPDATE_DR, "Exit1-DR"},
    {S::PAUSE_DR, S::EXIT2_DR, "Pause-DR"},
    {S::SHIFT_DR, S::UPDATE_DR, "Exit2-DR"},
    {S::RUN_TEST_IDLE, S::SELECT_DR_SCAN, "Update-DR"},
    {S::CAPTURE_IR, S::TEST_LOGIC_RESET, "Select-IR-Scan"},
    {S::SHIFT_IR, S::EXIT1_IR, "Capture-IR"},
    {S::SHIFT_IR, S::EXIT1_IR, "Shift-IR"},
    {S::PAUSE_IR, S::UPDATE_IR, "Exit1-IR"},
    {S::PAUSE_IR, S::EXIT2_IR, "Pause-IR"},
    {S::SHIFT_IR, S::UPDATE_IR, "Exit2-IR"},
    {S::RUN_TEST_IDLE, S::SELECT_DR_SCAN, "Update-IR"},
};

}  // namespace

TapStateId TapNext(TapStateId state, int tms) {
  const TapRow& row = TAP_TABLE[static_cast<int>(state)];
  return tms ? row.on_tms_high : row.on_tms_low;
}

const char* TapStateName(TapStateId state) { return TAP_TABLE[static_cast<int>(state)].name; }

}  // namespace sim
