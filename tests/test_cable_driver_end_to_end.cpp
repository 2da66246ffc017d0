// Driver mode end to end on the simulated board: -id, programming, -v and -chk give the
// same output (but the mode banner), the same PROM contents and the same pin traffic at
// the port as direct port I/O, apart from the driver's start-up bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/run_tool.h"
#include "tests/test_prom_support.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {
using prom_test::Bytes;

constexpr const char* DIRECT_BANNER = "***    Win9x mode    ***\n";
constexpr const char* DRIVER_BANNER = "***    WinNT mode    ***\n";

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

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// A read-back trace runs to hundreds of megabytes: kept in memory-backed storage where
// the system has it, else in the test's folder. As the board file names it, and where
// the test reads it.
struct TraceFile {
  std::string board_path;
  std::string path;
};

TraceFile TraceFor(const TempDir& dir, const char* mode) {
  std::error_code error;
  if (!std::filesystem::is_directory("/dev/shm", error)) return {"trace.txt", dir.File("trace.txt")};
  static int serial = 0;
  const std::string path =
      "/dev/shm/vp2-cable-" + std::to_string(ProcessId()) + "-" + std::to_string(++serial) + "-" + mode + ".txt";
  return {path, path};
}

// The same bench twice, one run in each mode.
class BothModes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The NT family always takes the kernel driver: there is no direct run to compare with.
    if (IsNtPlatform()) GTEST_SKIP() << "direct port I/O is not chosen on this platform";
    direct_trace_ = TraceFor(direct_, "direct");
    driver_trace_ = TraceFor(driver_, "driver");
    for (const TempDir* dir : {&direct_, &driver_}) {
      const TraceFile& trace = dir == &direct_ ? direct_trace_ : driver_trace_;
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
    EXPECT_NE(direct.out.find(DIRECT_BANNER), std::string::npos) << direct.out;
    EXPECT_NE(driver.out.find(DRIVER_BANNER), std::string::npos) << driver.out;
    EXPECT_EQ(Comparable(driver.out), Comparable(direct.out));
    ExpectSameTraffic();
  }

  // Both traces, port accesses only, line by line; the driver's begins with its start-up.
  void ExpectSameTraffic() {
    std::ifstream direct(direct_trace_.path);
    std::ifstream driver(driver_trace_.path);
    ASSERT_TRUE(direct.is_open() && driver.is_open());
    const std::regex startup[] = {std::regex("W 0378 40"), std::regex("R 0379 [0-9A-F]{2}"),
                                  std::regex("W 0378 00"), std::regex("R 0379 [0-9A-F]{2}")};
    std::string line;
    for (const auto& expected : startup) {
      ASSERT_TRUE(NextAccess(driver, &line));
      ASSERT_TRUE(std::regex_match(line, expected)) << "driver start-up: " << line;
    }
    std::string other;
    size_t accesses = 0;
    for (;;) {
      const bool more_direct = NextAccess(direct, &line);
      const bool more_driver = NextAccess(driver, &other);
      ASSERT_EQ(more_driver, more_direct) << "traces end at different lengths after " << accesses;
      if (!more_direct) break;
      ASSERT_EQ(other, line) << "port access " << accesses;
      ++accesses;
    }
    EXPECT_GT(accesses, 0u);
  }

  Bytes a_ = prom_test::PatternData(3000, 1);
  Bytes b_ = prom_test::PatternData(5000, 2);
  TempDir direct_;
  TempDir driver_;
  TraceFile direct_trace_;
  TraceFile driver_trace_;

 private:
  // The output without the mode banner and the measured time.
  static std::string Comparable(std::string out) {
    for (const char* banner : {DIRECT_BANNER, DRIVER_BANNER}) {
      const size_t at = out.find(banner);
      if (at != std::string::npos) out.erase(at, std::char_traits<char>::length(banner));
    }
    static const std::regex time("Execution Time = [0-9]+\\.[0-9]{3} seconds");
    return std::regex_replace(out, time, "Execution Time = T seconds");
  }

  // The next port access of a trace ("W ..." or "R ..."), passing over driver requests.
  static bool NextAccess(std::ifstream& trace, std::string* line) {
    while (std::getline(trace, *line)) {
      if (line->rfind("W ", 0) == 0 || line->rfind("R ", 0) == 0) return true;
    }
    return false;
  }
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
