// Driver mode end to end on the simulated board: -id, programming, -v and -chk give the
// same output (but the mode banner), the same PROM contents and the same pin traffic at
// the port as direct port I/O, apart from the driver's start-up bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/pin_traffic.h"
#include "tests/support/run_tool.h"
#include "tests/test_prom_support.h"

namespace {
using prom_test::Bytes;

// Two PROMs and an FPGA nearest TDI, so every shift also passes a bypass register.
// A driver request costs 1 ns of board time on top of its port accesses, and the PROMs
// are busy for at most 1 ms: the drift this adds over one wait stays far below one
// port access (1000 ns), so both modes see a PROM ready at the same poll.
constexpr const char* BOARD =
    "prom image=prom0.bin erase_ms=1 write_us=30 commit_ms=1\n"
    "prom image=prom1.bin erase_ms=1 write_us=30 commit_ms=1\n"
    "device 0x0123E093 6 bypass=0x3F\n"
    "port_ns 1000\n"
    "driver_ns 1\n"
    "log board.log\n";

// The same bench twice, one run in each mode.
class BothModes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The NT family always takes the kernel driver: there is no direct run to compare with.
    if (IsNtPlatform()) GTEST_SKIP() << "direct port I/O is not chosen on this platform";
    direct_trace_ = pin_traffic::TraceFor(direct_, "direct");
    driver_trace_ = pin_traffic::TraceFor(driver_, "driver");
    for (const TempDir* dir : {&direct_, &driver_}) {
      const pin_traffic::TraceFile& trace = dir == &direct_ ? direct_trace_ : driver_trace_;
      dir->Write("device.def", prom_test::DEVICE_DEF);
      dir->Write("board.txt", std::string(BOARD) + "trace " + trace.board_path + "\n");
      dir->Write("a.mcs", prom_test::McsText(a_));
      dir->Write("b.mcs", prom_test::McsText(b_));
    }
  }

  void TearDown() override { ForgetTraces(); }

  void ForgetTraces() {
    std::remove(direct_trace_.path.c_str());
    std::remove(driver_trace_.path.c_str());
  }

  // Runs the tool in both folders (with -nt in the driver's) and forgets old traces first.
  std::pair<ToolResult, ToolResult> Run(const std::vector<std::string>& args, const std::string& keys = "\r") {
    ForgetTraces();
    std::vector<std::string> driver_args = {"-nt"};
    driver_args.insert(driver_args.end(), args.begin(), args.end());
    return {RunTool(direct_, ToolRun{args, keys, direct_.File("board.txt")}),
            RunTool(driver_, ToolRun{driver_args, keys, driver_.File("board.txt")})};
  }

  // Output, exit code and pin traffic of the two runs are the same.
  void ExpectSameRun(const std::pair<ToolResult, ToolResult>& runs) {
    const auto& [direct, driver] = runs;
    EXPECT_EQ(driver.exit_code, direct.exit_code);
    EXPECT_EQ(driver.err, direct.err);
    EXPECT_NE(direct.out.find(pin_traffic::DIRECT_BANNER), std::string::npos) << direct.out;
    EXPECT_NE(driver.out.find(pin_traffic::DRIVER_BANNER), std::string::npos) << driver.out;
    EXPECT_EQ(pin_traffic::Comparable(driver.out), pin_traffic::Comparable(direct.out));
    pin_traffic::Accesses accesses;
    pin_traffic::ExpectDriverTrafficMatches(direct_trace_.path, driver_trace_.path, &accesses);
  }

  Bytes a_ = prom_test::PatternData(3000, 1);
  Bytes b_ = prom_test::PatternData(5000, 2);
  TempDir direct_;
  TempDir driver_;
  pin_traffic::TraceFile direct_trace_;
  pin_traffic::TraceFile driver_trace_;
};

TEST_F(BothModes, ChainDisplay) {
  const auto runs = Run({"-id"}, "");
  EXPECT_EQ(runs.first.exit_code, 0) << runs.first.out;
  ExpectSameRun(runs);
}

TEST_F(BothModes, ProgrammingTwoProms) {
  const auto runs = Run({"a.mcs", "b.mcs"});
  EXPECT_EQ(runs.first.exit_code, 0) << runs.first.out;
  ExpectSameRun(runs);
  // Files go to the PROMs from the TDI end: a.mcs into position 1, b.mcs into position 0.
  const std::string prom1 = prom_test::PromImage(prom_test::Sent(a_, 0, a_.size()));
  const std::string prom0 = prom_test::PromImage(prom_test::Sent(b_, 0, b_.size()));
  for (const TempDir* dir : {&direct_, &driver_}) {
    EXPECT_TRUE(dir->Read("prom1.bin") == prom1) << dir->path();
    EXPECT_TRUE(dir->Read("prom0.bin") == prom0) << dir->path();
  }
}

TEST_F(BothModes, VerifyOnly) {
  const auto written = Run({"-wv", "a.mcs", "b.mcs"});
  ASSERT_EQ(written.first.exit_code, 0) << written.first.out;
  ASSERT_EQ(written.second.exit_code, 0) << written.second.out;
  const auto runs = Run({"-v", "a.mcs", "b.mcs"});
  EXPECT_EQ(runs.first.exit_code, 0) << runs.first.out;
  ExpectSameRun(runs);
}

// One whole PROM read back: the second is skipped to keep the traces at 12 million lines.
TEST_F(BothModes, CheckSum) {
  const auto written = Run({"a.mcs", "b.mcs"});
  ASSERT_EQ(written.first.exit_code, 0) << written.first.out;
  ASSERT_EQ(written.second.exit_code, 0) << written.second.out;
  const auto runs = Run({"-chk", "-sk1"});
  EXPECT_EQ(runs.first.exit_code, 0) << runs.first.out;
  ExpectSameRun(runs);
  const std::string expected = prom_test::PromImage(prom_test::Sent(b_, 0, b_.size()));
  EXPECT_TRUE(direct_.Read("readdata.bin") == expected);
  EXPECT_TRUE(driver_.Read("readdata.bin") == expected);
}
}  // namespace
