// Programming runs end to end on the simulated board: which data reaches which PROM,
// and what the run prints on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "prom/write_stream.h"
#include "tests/test_prom_support.h"

using namespace prom_test;

namespace {

TEST(PromReverseBits, MirrorsTheBitOrder) {
  const std::vector<std::pair<uint8_t, uint8_t>> cases = {
      {0x01, 0x80}, {0x12, 0x48}, {0xF0, 0x0F}, {0x00, 0x00}, {0xFF, 0xFF}, {0xA5, 0xA5}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ReverseBits(in), out) << int(in);
  for (int value = 0; value < 256; ++value) {
    EXPECT_EQ(ReverseBits(static_cast<uint8_t>(value)), Reversed(static_cast<uint8_t>(value)));
  }
}

TEST(PromProgram, SmallFileIntoOnePromWhole) {
  Bench bench("prom image=p0.bin\n");
  const Bytes data = PatternData(1000, 1);
  bench.Write("a.mcs", McsText(data));
  const ToolResult result = bench.Run({"a.mcs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::string expected = std::string("VestrelPlayer2  0.17\n") + "mcs file1 = a.mcs\n" +
                               MODE_BANNER + "MaxDeviceNumber=1\n" + PROMPT +
                               ProgramText(1, data.size());
  ASSERT_GE(result.out.size(), expected.size());
  EXPECT_EQ(result.out.substr(0, expected.size()), expected);
  EXPECT_EQ(RunText(result.out), ProgramText(1, data.size()));
  EXPECT_EQ(bench.Read("p0.bin"), PromImage(Sent(data, 0, data.size())));
  EXPECT_FALSE(bench.Exists("writedata.bin"));
  EXPECT_FALSE(bench.Exists("a_0.wbf"));
}

// One mcs file of the case: its name, and how it is made from known data.
struct McsFile {
  std::string name;
  size_t size;
  size_t record_size = 16;
  size_t last_size = 0;  // size of the last record when it differs
};

struct AssignmentCase {
  std::string name;
  std::string chain;
  std::vector<McsFile> files;
  std::vector<std::string> options;
  int exit_code;
  // Given the data of every file, the expected run output and PROM image files.
  std::string (*run_text)(const std::vector<Bytes>& data);
  std::map<std::string, std::string> (*images)(const std::vector<Bytes>& data);
};

constexpr size_t KIB = 1024;
constexpr size_t SIZE_600K = 600 * KIB;
const std::string ERASED = PromImage("");
const std::string TWO_PROMS = "prom image=p0.bin\nprom image=p1.bin\n";

std::vector<AssignmentCase> AssignmentCases() {
  return {
      {"OtherDeviceAtTdiEndThenTwoProms", TWO_PROMS + FPGA_LINE, {{"a.mcs", 1000}}, {}, 0,
       [](const std::vector<Bytes>& d) { return ProgramText(1, d[0].size()); },
       [](const std::vector<Bytes>& d) {
         return std::map<std::string, std::string>{{"p1.bin", PromImage(Sent(d[0], 0, 1000))},
                                                   {"p0.bin", ERASED}};
       }},
      // The .wbf name carries the PROM's ordinal, 1.
      {"SkipOneOfTwoPromsWithWbf", TWO_PROMS, {{"a.mcs", 3000}}, {"-sk1", "-wv"}, 0,
       [](const std::vector<Bytes>& d) {
         const uint16_t sum = Sum16(Sent(d[0], 0, 3000));
         return ProgramText(2, d[0].size()) + SumLines(sum, sum);
       },
       [](const std::vector<Bytes>& d) {
         return std::map<std::string, std::string>{{"p0.bin", PromImage(Sent(d[0], 0, 3000))},
                                                   {"p1.bin", ERASED},
                                                   {"a_1.wbf", Sent(d[0], 0, 3000)}};
       }},
      // Also the full-PROM image: 524288 bytes in 16-byte records, 256 dots.
      {"ExactlyOnePromOfDataIntoTwo", TWO_PROMS, {{"a.mcs", PROM_BYTES}}, {}, 0,
       [](const std::vector<Bytes>&) { return ProgramText(1, PROM_BYTES); },
       [](const std::vector<Bytes>& d) {
         return std::map<std::string, std::string>{{"p1.bin", Sent(d[0], 0, PROM_BYTES)},
                                                   {"p0.bin", ERASED}};
       }},
      {"ExactlyOnePromOfDataIntoTwoWithDebugFiles", TWO_PROMS, {{"a.mcs", PROM_BYTES}}, {"-deb"}, 0,
       [](const std::vector<Bytes>& d) {
         const std::string sent = Sent(d[0], 0, PROM_BYTES);
         return ProgramText(1, PROM_BYTES) + DeviceStart(2) + VerifyText(PROM_BYTES) +
                SumLines(Sum16(sent), Sum16(sent + ERASED));
       },
       [](const std::vector<Bytes>& d) {
         const std::string sent = Sent(d[0], 0, PROM_BYTES);
         return std::map<std::string, std::string>{{"p1.bin", sent},
                                                   {"p0.bin", ERASED},
                                                   {"writedata.bin", sent},
                                                   {"verifydata.bin", sent + ERASED}};
       }},
      {"OneFileAcrossTwoProms", TWO_PROMS, {{"a.mcs", SIZE_600K}}, {}, 0,
       [](const std::vector<Bytes>&) {
         return ProgramText(1, PROM_BYTES) + ProgramText(2, SIZE_600K - PROM_BYTES);
       },
       [](const std::vector<Bytes>& d) {
         return std::map<std::string, std::string>{
             {"p1.bin", Sent(d[0], 0, PROM_BYTES)},
             {"p0.bin", PromImage(Sent(d[0], PROM_BYTES, SIZE_600K))}};
       }},
      // The last record holds the last 16 bytes of the first PROM and 16 more.
      {"LastRecordStraddlesTheBoundary", TWO_PROMS, {{"a.mcs", PROM_BYTES + 16, 16, 32}}, {}, 0,
       [](const std::vector<Bytes>&) { return ProgramText(1, PROM_BYTES) + ProgramText(2, 16); },
       [](const std::vector<Bytes>& d) {
         return std::map<std::string, std::string>{
             {"p1.bin", Sent(d[0], 0, PROM_BYTES)},
             {"p0.bin", PromImage(Sent(d[0], PROM_BYTES, PROM_BYTES + 16))}};
       }},
      {"TwoFilesThreeProms", TWO_PROMS + "prom image=p2.bin\n", {{"a.mcs", 2500}, {"b.mcs", 700}},
       {}, 0,
       [](const std::vector<Bytes>& d) {
         return ProgramText(1, d[0].size()) + ProgramText(2, d[1].size());
       },
       [](const std::vector<Bytes>& d) {
         return std::map<std::string, std::string>{
             {"p2.bin", PromImage(Sent(d[0], 0, d[0].size()))},
             {"p1.bin", PromImage(Sent(d[1], 0, d[1].size()))},
             {"p0.bin", ERASED}};
       }},
  };
}

// Named in test listings by the case name alone.
void PrintTo(const AssignmentCase& c, std::ostream* out) { *out << c.name; }

// Lines that end in CR LF or in CR alone give the same data as LF.
TEST(PromProgram, EveryLineEndGivesTheSameData) {
  for (const char* line_end : {"\r\n", "\r"}) {
    SCOPED_TRACE(line_end[1] == '\n' ? "CR LF" : "CR");
    Bench bench("prom image=p0.bin\n");
    const Bytes data = PatternData(3000, 2);
    std::string text;
    for (const char c : McsText(data)) text += c == '\n' ? std::string(line_end) : std::string(1, c);
    bench.Write("a.mcs", text);
    const ToolResult result = bench.Run({"a.mcs"});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(RunText(result.out), ProgramText(1, data.size()));
    EXPECT_TRUE(bench.Read("p0.bin") == PromImage(Sent(data, 0, data.size())));
  }
}

class PromAssignment : public testing::TestWithParam<AssignmentCase> {};

TEST_P(PromAssignment, DataReachesTheRightProms) {
  const AssignmentCase& c = GetParam();
  Bench bench(c.chain);
  std::vector<Bytes> data;
  std::vector<std::string> args = c.options;
  for (size_t i = 0; i < c.files.size(); ++i) {
    const McsFile& file = c.files[i];
    data.push_back(PatternData(file.size, static_cast<uint32_t>(i + 1)));
    bench.Write(file.name, McsText(data.back(), file.record_size, file.last_size));
    args.push_back(file.name);
  }
  const ToolResult result = bench.Run(args);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
  EXPECT_EQ(RunText(result.out), c.run_text(data));
  for (const auto& [file, content] : c.images(data)) {
    const std::string actual = bench.Read(file);
    EXPECT_EQ(actual.size(), content.size()) << file;
    EXPECT_TRUE(actual == content) << file << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PromAssignment, testing::ValuesIn(AssignmentCases()),
                         [](const testing::TestParamInfo<AssignmentCase>& info) {
                           return info.param.name;
                         });

}  // namespace

// A PROM slower to program a byte than the tool is to load the commit: the last byte is
// waited for like every other, so the commit never arrives while the PROM is busy.
struct ByteTimeCase {
  int write_us;
  bool verify;
};

void PrintTo(const ByteTimeCase& c, std::ostream* out) {
  *out << "write_us=" << c.write_us << (c.verify ? "" : " -nv");
}

class PromByteTime : public testing::TestWithParam<ByteTimeCase> {};

TEST_P(PromByteTime, TheCommitWaitsForTheLastByte) {
  const ByteTimeCase& c = GetParam();
  Bench bench("prom image=p0.bin write_us=" + std::to_string(c.write_us) + "\n");
  const Bytes data = PatternData(300, 9);
  bench.Write("a.mcs", McsText(data));
  std::vector<std::string> args = {"a.mcs"};
  if (!c.verify) args.insert(args.begin(), "-nv");
  const ToolResult result = bench.Run(args);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::string write = DeviceStart(1) + WriteText(data.size());
  EXPECT_EQ(RunText(result.out), c.verify ? write + VerifyText(data.size()) : write);
  EXPECT_EQ(bench.Read("p0.bin"), PromImage(Sent(data, 0, data.size())));
  const std::string log = bench.Read("board.log");
  EXPECT_NE(log.find("prom@0 commit finished"), std::string::npos) << log;
  EXPECT_EQ(log.find("ignored"), std::string::npos) << log;
  EXPECT_EQ(log.find("uncommitted"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromByteTime,
    testing::Values(ByteTimeCase{30, true}, ByteTimeCase{30, false}, ByteTimeCase{200, true},
                    ByteTimeCase{200, false}, ByteTimeCase{1000, true}, ByteTimeCase{1000, false},
                    ByteTimeCase{2000, true}, ByteTimeCase{2000, false}),
    [](const testing::TestParamInfo<ByteTimeCase>& info) {
      return std::to_string(info.param.write_us) + (info.param.verify ? "us" : "usNoVerify");
    });

// An image with no data: the PROM is erased and committed, and nothing reaches its data
// register that it could take for a byte (a run that succeeds logs no protocol line).
TEST(PromProgram, ImageWithoutDataErasesAndSendsNoByte) {
  Bench bench("prom image=p0.bin\n");
  bench.Write("p0.bin", std::string(PROM_BYTES, '\x5A'));
  bench.Write("a.mcs", ":00000001FF\n");
  const ToolResult result = bench.Run({"a.mcs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(RunText(result.out), DeviceStart(1) + "It is being erased.........Done.\n" +
                                     "SendByte  :0\n" + VerifyText(0));
  EXPECT_EQ(bench.Read("p0.bin"), PromImage(""));
  const std::string log = bench.Read("board.log");
  EXPECT_NE(log.find("prom@0 erase finished"), std::string::npos) << log;
  EXPECT_EQ(log.find("programmed"), std::string::npos) << log;
}
