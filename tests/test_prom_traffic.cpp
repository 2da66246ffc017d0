// The write stream and the read-back block on a recorded port: every data-port write is
// decoded into the TMS and TDI levels of each rising TCK edge, TDO comes from a script.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/run_options.h"
#include "cable/cable.h"
#include "files/mcs.h"
#include "jtag/chain.h"
#include "jtag/run_data.h"
#include "jtag/tap.h"
#include "platform/platform.h"
#include "prom/verify_pass.h"
#include "prom/write_stream.h"
#include "tests/support/port_recorder.h"

namespace {


std::string Bits(uint8_t value) {
  std::string bits;
  for (int bit = 7; bit >= 0; --bit) bits += ((value >> bit) & 1) ? '1' : '0';
  return bits;
}

class PromTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunOptions();
    RunOptions.file_count = 1;
    CableMode = CABLE_MODE_DIRECT;
    ASSERT_EQ(CableStart(), 0);
    EngineReset();
  }
  void TearDown() override {
    if (McsStream != nullptr) std::fclose(McsStream);
    McsStream = nullptr;
  }

  // Positions from TDO; `target` is the PROM's position.
  void Chain(int devices, int target) {
    for (int i = 0; i < devices; ++i) ChainTable[i] = {0, 6, 0x3F};
    ChainTable[target] = {1, 8, 0xFF};
    LastPosition = static_cast<uint8_t>(devices - 1);
    UpstreamCount = static_cast<uint8_t>(LastPosition - target);
  }

  test_support::PortRecorder port;
};

// Two devices between the PROM and TDI: two extra clocks per byte. Every byte but the
// file's last gets the update cycle (TMS 1 1 0 1 0 0) and one ready poll; the last one
// is taken in by the closing move to Run-Test/Idle.
TEST_F(PromTraffic, EveryByteButTheLastGetsAnUpdateAndAPoll) {
  Chain(3, 0);
  McsStream = std::tmpfile();
  ASSERT_NE(McsStream, nullptr);
  std::fputs(":030000000112F0FA\n:020000040000FA\n:02000300800F6C\n:00000001FF\n", McsStream);
  std::rewind(McsStream);
  FileEnded = 0;
  TapGoto(TAP_IDLE);
  port.Clear();
  port.IdleTdo('1');  // a ready PROM once the fed levels are used up

  EXPECT_EQ(WriteImage(), RESULT_OK);

  const std::vector<uint8_t> sent = {0x80, 0x48, 0x0F, 0x01, 0xF0};
  std::string tms = "100";
  for (size_t i = 0; i < sent.size(); ++i) {
    const bool last = i + 1 == sent.size();
    tms += std::string(7 + 2, '0') + (last ? "110" : "110100" "0000");
  }
  EXPECT_EQ(port.tms, tms);
  // Bits 7 down to 1 on the byte's first seven edges; bit 0 on the next one.
  size_t edge = 3;
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(port.tdi.substr(edge, 8), Bits(sent[i])) << "byte " << i;
    edge += 9 + (i + 1 == sent.size() ? 3 : 10);
  }
  EXPECT_EQ(port.reads, 4 * 4);  // two pairs of samples (three ones) after each updated byte
  EXPECT_EQ(SendByte, 5);
  EXPECT_EQ(std::memcmp(ImageBuffer, sent.data(), sent.size()), 0);
  EXPECT_EQ(FileEnded, 1);
  EXPECT_EQ(CarryPending, 0);
  EXPECT_EQ(TapState, TAP_IDLE);
}

// Two devices between the PROM and TDO: two clocks through their bypass bits, then the
// bytes, most significant bit first.
TEST_F(PromTraffic, ReadBackBlockPassesTheDevicesTowardsTdo) {
  Chain(3, 2);
  const std::vector<uint8_t> stored = {0xA5, 0x01, 0x80};
  TapGoto(TAP_IDLE);
  std::memset(BlockBuffer, 0x55, sizeof BlockBuffer);
  port.Clear();
  port.IdleTdo('1');  // a ready PROM once the fed levels are used up
  for (const uint8_t value : stored) port.FeedTdo(Bits(value));

  ReadBackBlock(BlockBuffer, static_cast<int>(stored.size()));

  const std::string shift_edges = std::string(2 + 8 * stored.size(), '0');
  ASSERT_GE(port.tms.size(), shift_edges.size() + 3);
  EXPECT_EQ(port.tms.substr(port.tms.size() - shift_edges.size() - 3), "100" + shift_edges);
  EXPECT_EQ(port.tdi.substr(port.tdi.size() - shift_edges.size()), std::string(shift_edges.size(), '1'));
  EXPECT_EQ(port.reads, static_cast<int>(8 * stored.size()));
  EXPECT_EQ(std::memcmp(BlockBuffer, stored.data(), stored.size()), 0);
  for (int i = static_cast<int>(stored.size()); i < READ_BLOCK_SIZE; ++i) ASSERT_EQ(BlockBuffer[i], 0) << i;
  EXPECT_EQ(TapState, TAP_SHIFT_DR);
  CloseReadBackBlock();
  EXPECT_EQ(TapState, TAP_IDLE);
}

}  // namespace
