// PROM runs end to end on chains whose other devices are bypassed only by the code
// device.def gives them, not by all ones: one on each side of the PROM, so that every
// bit written and every bit read crosses one of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/test_prom_support.h"

using namespace prom_test;

namespace {

// From TDO: a 5-bit device (bypass 0x1E), the PROM, a 7-bit device (bypass 0x2A). All
// ones would select their boundary registers and lengthen the chain by 64 bits each.
// The last bit shifted into the chain (the top bit of 0x2A) is 0: the ready polls after
// erase and commit see a ready PROM only through ones, so they must drive TDI high.
constexpr const char* STRICT_CHAIN =
    "device 0x0123E093 5 bypass=0x1E ones=boundary\n"
    "prom image=p0.bin\n"
    "device 0x0A5C1093 7 bypass=0x2A ones=boundary\n";
constexpr const char* STRICT_DEVICE_DEF =
    "0123E093 5 1E CPLD_U5\n"
    "0A5C1093 7 2A DSP_U7\n";

struct BypassCase {
  const char* name;
  std::vector<std::string> args;
  // Prepares the folder for the data; returns the expected run text.
  std::function<std::string(const Bench&, const Bytes&)> prepare;
  // The PROM's expected image and the other files the run must leave, by name.
  std::function<std::vector<std::pair<std::string, std::string>>(const Bytes&)> files;
};

void PrintTo(const BypassCase& c, std::ostream* out) { *out << c.name; }

std::string ReadSumLine(uint16_t sum) { return Format("CheckSum (readdata)   : %4x\n", sum); }

const Bytes DATA = PatternData(5000, 50);
const Bytes STORED = PatternData(PROM_BYTES, 51);

const BypassCase CASES[] = {
    {"Programming", {"a.mcs"},
     [](const Bench& bench, const Bytes& data) {
       bench.Write("a.mcs", McsText(data));
       return ProgramText(1, data.size());
     },
     [](const Bytes& data) {
       return std::vector<std::pair<std::string, std::string>>{
           {"p0.bin", PromImage(Sent(data, 0, data.size()))}};
     }},
    {"CheckSum", {"-chk"},
     [](const Bench& bench, const Bytes&) {
       const std::string image(STORED.begin(), STORED.end());
       bench.Write("p0.bin", image);
       return DeviceStart(1) + Dots(PROM_BYTES) + "\n" + ReadSumLine(Sum16(image));
     },
     [](const Bytes&) {
       const std::string image(STORED.begin(), STORED.end());
       return std::vector<std::pair<std::string, std::string>>{{"p0.bin", image},
                                                               {"readdata.bin", image}};
     }},
    {"VerifyOnly", {"-v", "a.mcs"},
     [](const Bench& bench, const Bytes& data) {
       const std::string sent = Sent(data, 0, data.size());
       bench.Write("p0.bin", PromImage(sent));
       bench.Write("a_0.wbf", sent);
       return DeviceStart(1) + Dots(sent.size()) + "\n" + SumLines(Sum16(sent), Sum16(sent));
     },
     [](const Bytes& data) {
       return std::vector<std::pair<std::string, std::string>>{
           {"p0.bin", PromImage(Sent(data, 0, data.size()))}};
     }},
};

class PromBypassCodes : public testing::TestWithParam<BypassCase> {};

TEST_P(PromBypassCodes, EveryBitCrossesTheBypassedDevices) {
  const BypassCase& c = GetParam();
  Bench bench(STRICT_CHAIN);
  bench.Write("device.def", STRICT_DEVICE_DEF);
  const std::string run_text = c.prepare(bench, DATA);
  const ToolResult result = bench.Run(c.args);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(RunText(result.out), run_text);
  for (const auto& [name, content] : c.files(DATA)) {
    const std::string actual = bench.Read(name);
    EXPECT_EQ(actual.size(), content.size()) << name;
    EXPECT_TRUE(actual == content) << name << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PromBypassCodes, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<BypassCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
