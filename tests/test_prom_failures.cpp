// Failures of the PROM runs end to end on the simulated board: what is printed, the
// exit code, and that nothing is erased or written that should not be.
#include <gtest/gtest.h>

#include <algorithm>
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

// One byte of the sent data reads back changed (the flip is on the read path only);
// every verify must stop there with code 2, whichever byte it is.
struct FlipCase {
  const char* name;
  std::string mode;  // "" (programming with verify), "-deb", "-wv" or "-v"
  size_t size;       // bytes of data in a.mcs
  size_t at;         // the byte that reads back changed
};

void PrintTo(const FlipCase& c, std::ostream* out) { *out << c.name; }

// What the run prints, given the data sent and the bytes the PROM gives back up to the
// changed one, itself included.
std::string FlipRunText(const FlipCase& c, const std::string& sent, const std::string& read) {
  if (c.mode == "-v") {
    return DeviceStart(1) + Dots(c.at) + "\n" + MISMATCH_TEXT +
           SumLines(Sum16(sent.substr(0, c.at + 1)), Sum16(read));
  }
  const size_t written = std::min(c.size, PROM_BYTES);
  std::string text = DeviceStart(1) + WriteText(written) + VerifyText(c.at) + MISMATCH_TEXT;
  if (c.mode == "-deb") {
    text += SumLines(static_cast<uint16_t>(Sum16(sent) + 0xFF * (PROM_BYTES - sent.size())),
                     Sum16(read));
  }
  if (c.mode == "-wv") text += SumLines(Sum16(sent), Sum16(read));
  return text;
}

class PromVerifyFlip : public testing::TestWithParam<FlipCase> {};

TEST_P(PromVerifyFlip, StopsAtTheChangedByte) {
  const FlipCase& c = GetParam();
  // Device 1, the PROM nearest TDI, is the one read; a second PROM takes what follows.
  const std::string flip = "prom image=p1.bin flip=" + std::to_string(c.at) + ":0x10\n";
  Bench bench(c.size > PROM_BYTES ? "prom image=p0.bin\n" + flip : flip);
  const Bytes data = PatternData(c.size, 30);
  bench.Write("a.mcs", McsText(data));
  const std::string sent = Sent(data, 0, std::min(c.size, PROM_BYTES));
  if (c.mode == "-v") {
    bench.Write("p1.bin", PromImage(sent));
    bench.Write("a_0.wbf", sent);
  }
  std::vector<std::string> args = {"a.mcs"};
  if (!c.mode.empty()) args.insert(args.begin(), c.mode);
  const ToolResult result = bench.Run(args);
  EXPECT_EQ(result.exit_code, 2) << result.out;
  std::string read = PromImage(sent).substr(0, c.at + 1);
  read[c.at] = static_cast<char>(read[c.at] ^ 0x10);
  EXPECT_EQ(RunText(result.out), FlipRunText(c, sent, read));
  EXPECT_TRUE(bench.Read("p1.bin") == PromImage(sent)) << "the PROM holds the data";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromVerifyFlip,
    testing::Values(FlipCase{"FirstByte", "", 5000, 0},
                    FlipCase{"MiddleByte", "", 5000, 2500},
                    FlipCase{"LastByte", "", 5000, 4999},
                    FlipCase{"FirstByteWithDebugFiles", "-deb", 5000, 0},
                    FlipCase{"LastByteWithDebugFiles", "-deb", 5000, 4999},
                    FlipCase{"FirstByteAgainstWbf", "-wv", 5000, 0},
                    FlipCase{"LastByteAgainstWbf", "-wv", 5000, 4999},
                    FlipCase{"FirstByteVerifyOnly", "-v", 5000, 0},
                    FlipCase{"LastByteVerifyOnly", "-v", 5000, 4999},
                    // The PROM's last byte, with the file going on into the next PROM.
                    FlipCase{"LastByteOfAFullProm", "", PROM_BYTES + 100, PROM_BYTES - 1}),
    [](const testing::TestParamInfo<FlipCase>& info) { return std::string(info.param.name); });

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

namespace {

// A -wv run that fails on its PROM must not replace the reference an earlier run left:
// only a PROM written and verified whole gives its .wbf the name; no temporary stays.
struct WbfFailureCase {
  const char* name;
  std::string chain;
  int exit_code;
};

void PrintTo(const WbfFailureCase& c, std::ostream* out) { *out << c.name; }

class PromWbfFailure : public testing::TestWithParam<WbfFailureCase> {};

TEST_P(PromWbfFailure, KeepsTheEarlierReference) {
  const WbfFailureCase& c = GetParam();
  Bench bench(c.chain);
  const Bytes data = PatternData(3000, 43);
  bench.Write("a.mcs", McsText(data));
  const std::string earlier = "the reference of an earlier run";
  bench.Write("a_0.wbf", earlier);
  const ToolResult result = bench.Run({"-wv", "a.mcs"});
  EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
  EXPECT_EQ(bench.Read("a_0.wbf"), earlier);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(bench.dir().path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.mcs", "a_0.wbf", "board.log", "board.txt",
                                             "device.def", "p0.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromWbfFailure,
    testing::Values(
        WbfFailureCase{"Mismatch", "prom image=p0.bin flip=100:0x10\n", 2},
        WbfFailureCase{"EraseTimeOut", "port_ns 100000\nprom image=p0.bin busy=stuck\n", 11},
        WbfFailureCase{"WriteTimeOut", "port_ns 100000\nprom image=p0.bin write_us=1000000\n", 11}),
    [](const testing::TestParamInfo<WbfFailureCase>& info) { return std::string(info.param.name); });

// The same run whole: the reference takes the name.
TEST(PromWbfFailure, AWholeRunReplacesTheReference) {
  Bench bench("prom image=p0.bin\n");
  const Bytes data = PatternData(3000, 43);
  bench.Write("a.mcs", McsText(data));
  bench.Write("a_0.wbf", "the reference of an earlier run");
  const ToolResult result = bench.Run({"-wv", "a.mcs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_TRUE(bench.Read("a_0.wbf") == Sent(data, 0, data.size()));
}

}  // namespace
