// The simulated chain's TAP controller: every state and both TMS levels, and the
// reset by five TMS-high clocks, driven through the cable pins.
#include <gtest/gtest.h>

#include "tests/sim_pins.h"

using simtest::Board;
using simtest::Pins;
using S = sim::TapStateId;

namespace {

struct StateRow {
  S state;
  const char* path;  // TMS levels from Test-Logic-Reset to the state
  S on_low;          // IEEE 1149.1 state diagram
  S on_high;
};

const StateRow STATES[] = {
    {S::TEST_LOGIC_RESET, "", S::RUN_TEST_IDLE, S::TEST_LOGIC_RESET},
    {S::RUN_TEST_IDLE, "0", S::RUN_TEST_IDLE, S::SELECT_DR_SCAN},
    {S::SELECT_DR_SCAN, "01", S::CAPTURE_DR, S::SELECT_IR_SCAN},
    {S::CAPTURE_DR, "010", S::SHIFT_DR, S::EXIT1_DR},
    {S::SHIFT_DR, "0100", S::SHIFT_DR, S::EXIT1_DR},
    {S::EXIT1_DR, "0101", S::PAUSE_DR, S::UPDATE_DR},
    {S::PAUSE_DR, "01010", S::PAUSE_DR, S::EXIT2_DR},
    {S::EXIT2_DR, "010101", S::SHIFT_DR, S::UPDATE_DR},
    {S::UPDATE_DR, "01011", S::RUN_TEST_IDLE, S::SELECT_DR_SCAN},
    {S::SELECT_IR_SCAN, "011", S::CAPTURE_IR, S::TEST_LOGIC_RESET},
    {S::CAPTURE_IR, "0110", S::SHIFT_IR, S::EXIT1_IR},
    {S::SHIFT_IR, "01100", S::SHIFT_IR, S::EXIT1_IR},
    {S::EXIT1_IR, "01101", S::PAUSE_IR, S::UPDATE_IR},
    {S::PAUSE_IR, "011010", S::PAUSE_IR, S::EXIT2_IR},
    {S::EXIT2_IR, "0110101", S::SHIFT_IR, S::UPDATE_IR},
    {S::UPDATE_IR, "011011", S::RUN_TEST_IDLE, S::SELECT_DR_SCAN},
};

TEST(SimTap, EveryStateTakesBothTmsLevels) {
  for (const StateRow& row : STATES) {
    for (int tms = 0; tms <= 1; ++tms) {
      auto pc = Board("prom\n");
      Pins pins(pc.get());
      pins.Tms(row.path);
      ASSERT_EQ(pc->chain().state(), row.state) << row.path;
      pins.Cycle(tms, 0);
      EXPECT_EQ(pc->chain().state(), tms ? row.on_high : row.on_low)
          << sim::TapStateName(row.state) << " with TMS " << tms;
    }
  }
}

// Five TMS-high clocks reach Test-Logic-Reset from anywhere, and the reset puts
// the PROM back on IDCODE and out of programming mode.
TEST(SimTap, FiveTmsHighClocksResetFromAnyState) {
  for (const StateRow& row : STATES) {
    auto pc = Board("prom\n");
    Pins pins(pc.get());
    pins.ResetToIdle();
    pins.ScanIr(8, sim::PROM_ENTER_PROGRAMMING);
    ASSERT_TRUE(pc->chain().device(0).programming());
    pins.Tms(row.path[0] != '\0' ? row.path + 1 : "11111");  // the paths start with Idle
    ASSERT_EQ(pc->chain().state(), row.state);
    pins.Tms("11111");
    EXPECT_EQ(pc->chain().state(), S::TEST_LOGIC_RESET) << sim::TapStateName(row.state);
    EXPECT_FALSE(pc->chain().device(0).programming()) << sim::TapStateName(row.state);
    EXPECT_EQ(pc->chain().device(0).instruction(), sim::PROM_IDCODE_INSTRUCTION);
  }
}

}  // namespace
