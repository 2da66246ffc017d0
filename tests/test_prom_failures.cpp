// Failures of the PROM runs end to end on the simulated board: what is printed, the
// exit code, and that nothing is erased or written that should not be.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/test_prom_support.h"

using namespace prom_test;

namespace {

constexpr const char* TIMEOUT_TEXT =
    "\nERROR:  Wait_busy time out. Please check RY/BY pin of NOR FLASH.\n";

// Bytes of the PROM at a chain position that the board log reports as programmed.
long ProgrammedBytes(const std::string& log, int position) {
  const std::regex line("prom@" + std::to_string(position) + " programmed ([0-9]+) bytes");
  long bytes = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    bytes += std::stol((*it)[1]);
  }
  return bytes;
}

TEST(PromFailures, VerifyMismatchStopsAtTheChangedByte) {
  const size_t at = 2500;
  Bench bench("prom image=p0.bin flip=" + std::to_string(at) + ":0x10\n");
  const Bytes data = PatternData(5000, 30);
  bench.Write("a.mcs", McsText(data));
  const ToolResult result = bench.Run({"a.mcs"});
  EXPECT_EQ(result.exit_code, 2) << result.out;
  EXPECT_EQ(RunText(result.out),
            DeviceStart(1) + WriteText(data.size()) + VerifyText(at) + MISMATCH_TEXT);
}

// Simulated time runs faster per port access here, so the 20-second limit comes soon.
TEST(PromFailures, EraseTimeOutWritesNothing) {
  Bench bench("port_ns 100000\nprom busy=stuck\n");
  bench.Write("a.mcs", McsText(PatternData(1000, 32)));
  const ToolResult result = bench.Run({"a.mcs"});
  EXPECT_EQ(result.exit_code, 11) << result.out;
  EXPECT_EQ(RunText(result.out), DeviceStart(1) + "It is being erased." + TIMEOUT_TEXT);
  EXPECT_EQ(result.out.find("SendByte"), std::string::npos);
  EXPECT_EQ(ProgrammedBytes(bench.Read("board.log"), 0), 0);
}

// Each byte keeps the PROM busy for a second, longer than one poll runs before it reads
// the clock: some twenty bytes into the stream a poll runs out of time, and the stream
// goes on to its end.
TEST(PromFailures, WritePollTimeOutMidStreamLetsTheStreamFinish) {
  Bench bench("port_ns 100000\nprom image=p0.bin write_us=1000000\n");
  const Bytes data = PatternData(100, 33);
  bench.Write("a.mcs", McsText(data));
  const ToolResult result = bench.Run({"a.mcs"});
  EXPECT_EQ(result.exit_code, 11) << result.out;
  EXPECT_EQ(RunText(result.out), DeviceStart(1) + WriteText(data.size()) + TIMEOUT_TEXT);
  const std::string log = bench.Read("board.log");
  EXPECT_GT(ProgrammedBytes(log, 0), 0) << log;
  EXPECT_EQ(log.find("commit started"), std::string::npos) << log;
}

// Files that the run cannot use stop it before the PROM concerned is touched.
struct FileFailureCase {
  const char* name;
  std::vector<std::string> args;
  const char* blocked;          // made a directory, so it can be neither read nor created
  std::string run_text_start;   // the run's output up to the message naming the file
  std::string message_start;
  std::string after;            // what follows the message line (the closing sums)
};

void PrintTo(const FileFailureCase& c, std::ostream* out) { *out << c.name; }

class PromFileFailure : public testing::TestWithParam<FileFailureCase> {};

TEST_P(PromFileFailure, StopsBeforeThePromIsTouched) {
  const FileFailureCase& c = GetParam();
  Bench bench("prom image=p0.bin\nprom image=p1.bin\n");
  const Bytes first = PatternData(PROM_BYTES, 40);
  const Bytes second = PatternData(PROM_BYTES, 41);
  const std::string image0(first.begin(), first.end());
  const std::string image1(second.begin(), second.end());
  bench.Write("p0.bin", image0);
  bench.Write("p1.bin", image1);
  const Bytes data = PatternData(1000, 42);
  bench.Write("a.mcs", McsText(data));
  std::filesystem::create_directory(bench.dir().File(c.blocked));
  const ToolResult result = bench.Run(c.args);
  EXPECT_EQ(result.exit_code, 9) << result.out;
  const std::string run_text = RunText(result.out);
  const std::string expected = c.run_text_start + c.message_start;
  EXPECT_EQ(run_text.substr(0, expected.size()), expected) << run_text;
  const size_t line_end = run_text.find('\n', expected.size());
  ASSERT_NE(line_end, std::string::npos) << run_text;
  EXPECT_EQ(run_text.substr(line_end + 1), c.after) << "one message line, naming the file";
  // Only device 1 (p1.bin) may have been programmed, and only when a.mcs came first.
  const bool first_programmed = c.run_text_start.find("Device 1") != std::string::npos;
  EXPECT_TRUE(bench.Read("p1.bin") == (first_programmed ? PromImage(Sent(data, 0, 1000)) : image1));
  EXPECT_TRUE(bench.Read("p0.bin") == image0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromFileFailure,
    testing::Values(
        FileFailureCase{"UncreatableWbf", {"-wv", "a.mcs"}, "a_0.wbf", "",
                        "ERROR:  Cannot create \"a_0.wbf\"", SumLines(0, 0)},
        FileFailureCase{"UncreatableReadData", {"-chk"}, "readdata.bin", "",
                        "ERROR:  Cannot create \"readdata.bin\"", ""}),
    [](const testing::TestParamInfo<FileFailureCase>& info) { return info.param.name; });

}  // namespace
