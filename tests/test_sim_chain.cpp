// The simulated chain as IEEE 1149.1 asks, driven through the cable pins.
#include <gtest/gtest.h>

#include "tests/sim_pins.h"

using simtest::Board;
using simtest::Pins;

namespace {

// Position 0 (TDO end): a PROM; 1: a 5-bit device with bypass code 0x1D; 2: a 3-bit
// device without IDCODE; 3 (TDI end): a second PROM.
const char* const MIXED_BOARD =
    "prom\n"
    "device 0x06D0E093 5 bypass=0x1D bsr=10\n"
    "device none 3 bsr=7\n"
    "prom idcode=0x15026093\n";
// The same, but the 5-bit device breaks IEEE 1149.1: all ones do not bypass it.
const char* const STRICT_BOARD =
    "prom\n"
    "device 0x06D0E093 5 bypass=0x1D bsr=10 ones=boundary\n"
    "device none 3 bsr=7\n"
    "prom idcode=0x15026093\n";

TEST(SimChain, InstructionRegistersCapture01) {
  auto pc = Board(MIXED_BOARD);
  Pins pins(pc.get());
  pins.ResetToIdle();
  // 8 + 5 + 3 + 8 bits, position 0 first out.
  const uint64_t out = pins.ScanIr(24, 0xFFFFFF);
  EXPECT_EQ(out, 0x01ull | 0x01ull << 8 | 0x01ull << 13 | 0x01ull << 16);
}

TEST(SimChain, IdcodeAfterResetAndBypassDevicesGiveOneZero) {
  auto pc = Board(MIXED_BOARD);
  Pins pins(pc.get());
  pins.ResetToIdle();
  // The device without IDCODE sits in BYPASS and gives a single 0.
  const std::vector<int> ones(32 * 3 + 1, 1);
  const std::vector<int> out = pins.Scan(false, ones);
  auto word = [&](size_t first) {
    uint32_t value = 0;
    for (size_t i = 0; i < 32; ++i) value |= static_cast<uint32_t>(out[first + i]) << i;
    return value;
  };
  EXPECT_EQ(word(0), 0x05026093u);
  EXPECT_EQ(word(32), 0x06D0E093u);
  EXPECT_EQ(out[64], 0);
  EXPECT_EQ(word(65), 0x15026093u);
}

// The pattern comes out behind as many captured bits as the selected registers hold.
TEST(SimChain, PatternCrossesTheChainBehindTheSelectedRegisters) {
  struct Case {
    const char* name;
    uint64_t instructions;  // 24 bits, position 0's code first
    int delay;
    const char* board = MIXED_BOARD;
  };

  const Case cases[] = {
      {"all-ones bypass", 0xFFFFFF, 4},
      {"device.def bypass code", 0xFF0000 | 0x7 << 13 | 0x1D << 8 | 0xFF, 4},
      {"wrong bypass code selects the boundary register", 0xFF0000 | 0x7 << 13 | 0x03 << 8 | 0xFF,
       3 + 10},
      {"3-bit device on its boundary register", 0xFF0000 | 0x1 << 13 | 0x1F << 8 | 0xFF, 3 + 7},
      {"all ones on a device whose only bypass is its code", 0xFFFFFF, 3 + 10,
       STRICT_BOARD},
      {"its code still bypasses it", 0xFF0000 | 0x7 << 13 | 0x1D << 8 | 0xFF, 4,
       STRICT_BOARD},
  };
  for (const Case& c : cases) {
    auto pc = Board(c.board);
    Pins pins(pc.get());
    pins.ResetToIdle();
    pins.ScanIr(24, c.instructions);
    const uint64_t pattern = 0xB5;
    const uint64_t out = pins.ScanDr(c.delay + 8, pattern << 0);
    EXPECT_EQ(out, (pattern << c.delay) & ((1ull << (c.delay + 8)) - 1)) << c.name;
    EXPECT_EQ(out & ((1ull << c.delay) - 1), 0u) << c.name << ": captured bits are 0";
  }
}

TEST(SimChain, TdoChangesOnlyOnTheFallingEdge) {
  auto pc = Board("prom\n");
  Pins pins(pc.get());
  pins.ResetToIdle();
  pins.Tms("100");  // Shift-DR, IDCODE captured; bit 0 (1) on TDO
  EXPECT_EQ(pins.Tdo(), 1);
  pins.Write(0);
  pins.Write(simtest::TCK);  // rising edge: shifts, bit 1 (1) now inside
  pins.Write(0);             // falling: bit 1
  pins.Write(simtest::TCK);  // rising: shifts, bit 2 (0) inside, TDO still bit 1
  EXPECT_EQ(pins.Tdo(), 1);
  pins.Write(0);  // falling: TDO shows bit 2
  EXPECT_EQ(pins.Tdo(), 0);
}

TEST(SimChain, StatusPortAndFaults) {
  struct Case {
    const char* board;
    uint8_t status_in_shift_of_zero;  // in Shift-DR with a 0 at the output
    uint8_t status_idle;
  };
  const Case cases[] = {
      {"device 0x10 4\n", 0xEF, 0xFF},
      {"device 0x10 4\ntdo 1\n", 0xFF, 0xFF},
      {"device 0x11 4\ntdo 0\n", 0xEF, 0xEF},
  };
  for (const Case& c : cases) {
    auto pc = Board(c.board);
    Pins pins(pc.get());
    pins.ResetToIdle();
    EXPECT_EQ(pc->PortRead(simtest::STATUS_PORT), c.status_idle) << c.board;
    pins.Tms("100");
    EXPECT_EQ(pc->PortRead(simtest::STATUS_PORT), c.status_in_shift_of_zero) << c.board;
  }
}

TEST(SimChain, OtherPortsReachNothing) {
  auto pc = Board("prom\nlpt 0x3BC\n");
  Pins pins(pc.get());  // drives 0x378, where nothing answers now
  pins.Reset();
  pins.Tms("0");
  EXPECT_EQ(pc->chain().state(), sim::TapStateId::TEST_LOGIC_RESET);
  EXPECT_EQ(pc->PortRead(0x379), 0xFF);
  pc->PortWrite(0x3BC, simtest::TMS);
  pc->PortWrite(0x3BC, simtest::TMS | simtest::TCK);
  EXPECT_EQ(pc->PortRead(0x3BC), simtest::TMS | simtest::TCK);  // data port reads back
  EXPECT_EQ(pc->PortRead(0x3BD), 0xFF);  // TDO floats high outside the shift states
}

}  // namespace
