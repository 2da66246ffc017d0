// .wbf names: the stem before the first ".", the PROM ordinal, and names too long for a slot.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "core/result.h"
#include "core/run_options.h"

namespace {
using Slots = std::array<std::string, MCS_FILE_MAX>;

struct WbfCase {
  const char* label;
  std::vector<std::string> files;
  uint8_t skip;
  bool write_wbf;
  int32_t code;
  Slots slots;
  std::string out;
};

std::string Numbered(const std::string& stem, int ordinal) {
  return stem + "_" + std::to_string(ordinal) + ".wbf";
}

// The eight slots one file gives: the stem with the ordinals skip to skip + 7.
Slots OneFileSlots(const std::string& stem, int skip) {
  Slots slots;
  for (int slot = 0; slot < MCS_FILE_MAX; ++slot) slots[slot] = Numbered(stem, skip + slot);
  return slots;
}

const std::string kStem248(248, 's');  // with "_0.wbf" exactly 254 characters
const std::string kStem249(249, 's');  // one too many

Slots LongStemSkip3() {
  Slots slots = OneFileSlots(kStem248, 3);
  slots[7].clear();  // "_10.wbf" does not fit, and no chain has a PROM with ordinal 10
  return slots;
}

const WbfCase kCases[] = {
    {"OneFileFillsEverySlotFromSkip", {"prog.mcs"}, 2, false, 0, OneFileSlots("prog", 2), ""},
    {"OneSlotPerFile", {"a.mcs", "b.mcs"}, 0, false, 0, {"a_0.wbf", "b_1.wbf"}, ""},
    {"SeveralFilesAfterSkip", {"a.mcs", "b.x.mcs", "c"}, 1, false, 0,
     {"a_1.wbf", "b_2.wbf", "c_3.wbf"}, ""},
    {"DotInDirectoryEndsTheStem", {"work.v2/images/prog.mcs"}, 0, false, 0,
     OneFileSlots("work", 0), ""},
    {"LeadingDotGivesEmptyStem", {".prog.mcs"}, 0, false, 0, OneFileSlots("", 0), ""},
    {"NoDotKeepsTheWholeName", {"dir/prog"}, 0, false, 0, OneFileSlots("dir/prog", 0), ""},
    {"NoFileBuildsNothing", {}, 3, true, 0, {}, ""},
    {"LongestNameThatFits", {kStem248 + ".mcs"}, 0, true, 0, OneFileSlots(kStem248, 0), ""},
    {"TooLongStopsWithWv", {"a.mcs", kStem249 + ".mcs"}, 0, true, RESULT_BAD_PARAMETER,
     {"a_0.wbf"}, "ERROR:  Illegal parameter \"" + kStem249 + ".mcs\".\n"},
    {"TooLongIsLeftEmptyWithoutWv", {"a.mcs", kStem249 + ".mcs"}, 0, false, 0, {"a_0.wbf"}, ""},
    {"TooLongOnlyBeyondTheChain", {kStem248 + ".mcs"}, 3, true, 0, LongStemSkip3(), ""},
};

class BuildWbfNamesTest : public testing::TestWithParam<WbfCase> {};

TEST_P(BuildWbfNamesTest, FillsTheSlots) {
  const WbfCase& c = GetParam();
  ResetRunOptions();
  WbfNames[0] = "left over";
  for (const std::string& file : c.files) RunOptions.mcs_files[RunOptions.file_count++] = file;
  RunOptions.skip = c.skip;
  RunOptions.write_wbf = c.write_wbf;
  testing::internal::CaptureStdout();
  const int32_t code = BuildWbfNames();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  EXPECT_EQ(code, c.code);
  for (int slot = 0; slot < MCS_FILE_MAX; ++slot) {
    EXPECT_EQ(WbfNames[slot], c.slots[slot]) << "slot " << slot;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildWbfNamesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WbfCase>& info) {
                           return std::string(info.param.label);
                         });
}  // namespace
