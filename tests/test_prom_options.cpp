// The options of the programming run (-nv, -disp, -deb, -wv with -deb) and the
// read-back runs (-chk, -v) end to end on the simulated board.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/test_prom_support.h"

using namespace prom_test;

namespace {

const std::string ERASED = PromImage("");
const std::string THREE_PROMS = "prom image=p0.bin\nprom image=p1.bin\nprom image=p2.bin\n";

std::string EscapeRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

TEST(PromOptions, NoVerifyWritesWithoutReadingBack) {
  Bench bench("prom image=p0.bin\n");
  const Bytes data = PatternData(5000, 3);
  bench.Write("a.mcs", McsText(data));
  const ToolResult result = bench.Run({"-nv", "a.mcs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(result.out.find("***  no verify mode  ***\n"), std::string::npos);
  EXPECT_EQ(RunText(result.out), DeviceStart(1) + WriteText(data.size()));
  EXPECT_EQ(bench.Read("p0.bin"), PromImage(Sent(data, 0, data.size())));
}

TEST(PromOptions, DispPrintsThreeTimeLinesPerWrittenProm) {
  Bench bench("prom image=p0.bin\n");
  const Bytes data = PatternData(5000, 4);
  bench.Write("a.mcs", McsText(data));
  const ToolResult result = bench.Run({"-disp", "a.mcs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::string time = "[0-9]+\\.[0-9]{3} seconds\n";
  const std::string expected =
      EscapeRegex(DeviceStart(1) + "It is being erased.........Done.\n") + "erase Time     = " +
      time + EscapeRegex(Dots(5000) + "\nSendByte  :5000\n") + "write Time     = " + time +
      EscapeRegex(VerifyText(5000)) + "verify Time    = " + time;
  EXPECT_TRUE(std::regex_match(RunText(result.out), std::regex(expected))) << result.out;
}

TEST(PromOptions, DebugFilesHoldWhatWasSentAndReadWithBothSums) {
  Bench bench("prom image=p0.bin\n");
  const Bytes data = PatternData(1000, 5);
  bench.Write("a.mcs", McsText(data));
  const ToolResult result = bench.Run({"-deb", "a.mcs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::string sent = Sent(data, 0, data.size());
  const std::string image = PromImage(sent);
  // The write sum counts the erased rest of the PROM as 0xFF bytes.
  const uint16_t write_sum = static_cast<uint16_t>(Sum16(sent) + 0xFF * (PROM_BYTES - sent.size()));
  EXPECT_EQ(RunText(result.out), DeviceStart(1) + WriteText(sent.size()) + VerifyText(PROM_BYTES) +
                                     SumLines(write_sum, Sum16(image)));
  EXPECT_EQ(bench.Read("writedata.bin"), sent);
  EXPECT_TRUE(bench.Read("verifydata.bin") == image);
  EXPECT_TRUE(bench.Read("p0.bin") == image);
}

// A PROM after the last file has no .wbf name slot: it gets no .wbf file and is read
// into verifydata.bin as with -deb alone.
TEST(PromOptions, DebugAndWbfWithSeveralFilesVerifyThePromWithoutData) {
  Bench bench(THREE_PROMS);
  const Bytes a = PatternData(1000, 6);
  const Bytes b = PatternData(3000, 7);
  bench.Write("a.mcs", McsText(a));
  bench.Write("b.mcs", McsText(b));
  const ToolResult result = bench.Run({"-deb", "-wv", "a.mcs", "b.mcs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  const std::string sent_a = Sent(a, 0, a.size());
  const std::string sent_b = Sent(b, 0, b.size());
  const uint16_t write_sum = static_cast<uint16_t>(
      Sum16(sent_a + sent_b) + 0xFF * (2 * PROM_BYTES - sent_a.size() - sent_b.size()));
  const uint16_t verify_sum = Sum16(sent_a + sent_b + ERASED);
  EXPECT_EQ(RunText(result.out), ProgramText(1, a.size()) + ProgramText(2, b.size()) +
                                     DeviceStart(3) + VerifyText(PROM_BYTES) +
                                     SumLines(write_sum, verify_sum));
  EXPECT_EQ(bench.Read("a_0.wbf"), sent_a);
  EXPECT_EQ(bench.Read("b_1.wbf"), sent_b);
  std::vector<std::string> wbf_files;
  for (const auto& entry : std::filesystem::directory_iterator(bench.dir().path())) {
    if (entry.path().extension() == ".wbf") wbf_files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(wbf_files.size(), 2u);
  EXPECT_EQ(bench.Read("writedata.bin"), sent_a + sent_b);
  EXPECT_TRUE(bench.Read("verifydata.bin") == ERASED);
}

// The configure instruction follows every written PROM, never the one handled without
// data under -deb.
TEST(PromOptions, ConfigureFollowsOnlyWrittenProms) {
  Bench bench(THREE_PROMS);
  bench.Write("a.mcs", McsText(PatternData(1000, 11)));
  bench.Write("b.mcs", McsText(PatternData(700, 12)));
  const ToolResult result = bench.Run({"-cf", "-deb", "a.mcs", "b.mcs"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(RunText(result.out).find(DeviceStart(3)), std::string::npos);
  const std::string log = bench.Read("board.log");
  const auto at = [&log](const char* what) { return log.find(what); };
  const auto count = [&log](const std::string& what) {
    size_t n = 0;
    for (size_t i = log.find(what); i != std::string::npos; i = log.find(what, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("prom@2 configure"), 1u) << log;
  EXPECT_EQ(count("prom@1 configure"), 1u) << log;
  EXPECT_EQ(count("configure"), 2u) << log;
  EXPECT_LT(at("prom@2 commit started"), at("prom@2 configure"));
  EXPECT_LT(at("prom@2 configure"), at("prom@1 erase started"));
  EXPECT_LT(at("prom@1 commit started"), at("prom@1 configure"));
}

// -wv writes the reference files; -v then compares the PROMs with them.
TEST(PromOptions, WbfThenVerifyOnly) {
  Bench bench(THREE_PROMS);
  const Bytes a = PatternData(1000, 8);
  const Bytes b = PatternData(3000, 9);
  bench.Write("a.mcs", McsText(a));
  bench.Write("b.mcs", McsText(b));
  const std::string sent_a = Sent(a, 0, a.size());
  const std::string sent_b = Sent(b, 0, b.size());
  const uint16_t sum_ab = Sum16(sent_a + sent_b);
  const ToolResult written = bench.Run({"-wv", "a.mcs", "b.mcs"});
  ASSERT_EQ(written.exit_code, 0) << written.out;
  EXPECT_EQ(RunText(written.out),
            ProgramText(1, a.size()) + ProgramText(2, b.size()) + SumLines(sum_ab, sum_ab));
  EXPECT_EQ(bench.Read("a_0.wbf"), sent_a);
  EXPECT_EQ(bench.Read("b_1.wbf"), sent_b);

  struct Step {
    const char* what;
    void (*prepare)(const Bench&);
    int exit_code;
    std::string run_text;  // empty: refused before the prompt with this message
    std::string refusal = {};
  };
  const std::vector<Step> steps = {
      // The third PROM has no name slot: the run ends quietly before it.
      {"all references present", [](const Bench&) {}, 0,
       DeviceStart(1) + Dots(a.size()) + DeviceStart(2) + Dots(b.size()) + "\n" +
           SumLines(sum_ab, sum_ab)},
      // Each file named has its reference: a missing one stops the run before the prompt.
      {"second reference missing", [](const Bench& bench) { std::filesystem::remove(bench.dir().File("b_1.wbf")); },
       9, "", "MaxDeviceNumber=3\nERROR:  File not found \"b_1.wbf\".\n"},
  };
  for (const Step& step : steps) {
    step.prepare(bench);
    const ToolResult result = bench.Run({"-v", "a.mcs", "b.mcs"});
    EXPECT_EQ(result.exit_code, step.exit_code) << step.what << "\n" << result.out;
    if (step.refusal.empty()) {
      EXPECT_EQ(RunText(result.out), step.run_text) << step.what;
    } else {
      EXPECT_EQ(result.out.find(PROMPT), std::string::npos) << step.what;
      EXPECT_TRUE(result.out.size() >= step.refusal.size() &&
                  result.out.substr(result.out.size() - step.refusal.size()) == step.refusal)
          << step.what << "\n" << result.out;
    }
  }
}

// A .wbf name of 254 characters, the longest taken, is written by -wv (under a short
// temporary name) and read by -v. (On Windows the whole path is bounded to 260
// characters, which the scratch folder already takes a part of.)
#ifndef _WIN32
TEST(PromOptions, WbfNamesOfTheLongestLengthAreWrittenAndRead) {
  Bench bench("prom image=p0.bin\n");
  const std::string stem(248, 's');
  const std::string wbf = stem + "_0.wbf";
  ASSERT_EQ(wbf.size(), 254u);
  const Bytes data = PatternData(3000, 12);
  bench.Write(stem + ".mcs", McsText(data));
  const std::string sent = Sent(data, 0, data.size());
  const ToolResult written = bench.Run({"-wv", stem + ".mcs"});
  ASSERT_EQ(written.exit_code, 0) << written.out;
  EXPECT_EQ(RunText(written.out), ProgramText(1, data.size()) + SumLines(Sum16(sent), Sum16(sent)));
  EXPECT_EQ(bench.Read(wbf), sent);
  const ToolResult verified = bench.Run({"-v", stem + ".mcs"});
  EXPECT_EQ(verified.exit_code, 0) << verified.out;
  EXPECT_EQ(RunText(verified.out),
            DeviceStart(1) + Dots(data.size()) + "\n" + SumLines(Sum16(sent), Sum16(sent)));
}
#endif

TEST(PromOptions, VerifyOnlyFindsAChangedProm) {
  Bench bench("prom image=p0.bin\n");
  const Bytes data = PatternData(3000, 10);
  bench.Write("a.mcs", McsText(data));
  ASSERT_EQ(bench.Run({"-wv", "a.mcs"}).exit_code, 0);
  const std::string reference = Sent(data, 0, data.size());
  ASSERT_EQ(bench.Read("a_0.wbf"), reference);
  std::string image = bench.Read("p0.bin");
  const size_t at = 2100;
  image[at] = static_cast<char>(image[at] ^ 0x21);
  bench.Write("p0.bin", image);
  const ToolResult result = bench.Run({"-v", "a.mcs"});
  EXPECT_EQ(result.exit_code, 2) << result.out;
  // Both sums include the byte that differs.
  EXPECT_EQ(RunText(result.out), DeviceStart(1) + Dots(at) + "\n" + MISMATCH_TEXT +
                                     SumLines(Sum16(reference.substr(0, at + 1)),
                                              Sum16(image.substr(0, at + 1))));
}

std::string ReadSumLine(uint16_t sum) { return Format("CheckSum (readdata)   : %4x\n", sum); }

struct CheckCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<int> devices;          // device numbers read, in order
  std::vector<const char*> images;   // their image files, in the same order
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class PromCheckSum : public testing::TestWithParam<CheckCase> {};

TEST_P(PromCheckSum, ReadsEveryPromAfterTheSkippedOnes) {
  const CheckCase& c = GetParam();
  Bench bench(c.images.size() == 1 ? "prom image=p0.bin\n" : THREE_PROMS);
  for (uint32_t i = 0; i < 3; ++i) {
    const Bytes content = PatternData(PROM_BYTES, 20 + i);
    bench.Write("p" + std::to_string(i) + ".bin", std::string(content.begin(), content.end()));
  }
  const ToolResult result = bench.Run(c.args);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  std::string expected_text;
  std::string read;
  for (size_t i = 0; i < c.devices.size(); ++i) {
    expected_text += DeviceStart(c.devices[i]) + Dots(PROM_BYTES);
    read += bench.Read(c.images[i]);
  }
  EXPECT_EQ(RunText(result.out), expected_text + "\n" + ReadSumLine(Sum16(read)));
  const std::string readdata = bench.Read("readdata.bin");
  EXPECT_EQ(readdata.size(), read.size());
  EXPECT_TRUE(readdata == read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromCheckSum,
    testing::Values(CheckCase{"OneProm", {"-chk"}, {1}, {"p0.bin"}},
                    // The PROM nearest TDI is passed over; the others follow in walk order.
                    CheckCase{"ThreePromsSkipOne", {"-chk", "-sk1"}, {2, 3}, {"p1.bin", "p0.bin"}}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

}  // namespace
