// The program entry called twice in one process: the second call starts from the start
// values, not from what the first one left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/front_end.h"
#include "core/result.h"
#include "core/run_options.h"

namespace {
int RunWith(std::vector<std::string> args, std::string* out) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  testing::internal::CaptureStdout();
  const int code = RunMain(static_cast<int>(argv.size()), argv.data());
  *out = testing::internal::GetCapturedStdout();
  return code;
}

TEST(RunMain, SecondCallStartsFromStartValues) {
  std::string out;
  const std::string missing = "no-such-file-for-this-test.mcs";
  EXPECT_EQ(RunWith({"-sk3", "-nv", "-wv", "-deb", missing}, &out), RESULT_FILE_NOT_FOUND);
  EXPECT_EQ(out, "VestrelPlayer2  0.17\nmcs file1 = " + missing +
                     "\nERROR:  File not found \"" + missing + "\".\n");

  EXPECT_EQ(RunWith({"-chk", "-sk9", "-nv"}, &out), RESULT_BAD_SKIP);
  EXPECT_EQ(out, "VestrelPlayer2  0.17\nERROR:  Illegal \"-sk\" value.\n");
  EXPECT_EQ(RunOptions.skip, 0);
  EXPECT_TRUE(RunOptions.check_sum);
  EXPECT_FALSE(RunOptions.verify);
  EXPECT_FALSE(RunOptions.write_wbf);
  EXPECT_FALSE(RunOptions.debug_files);
  EXPECT_EQ(RunOptions.file_count, 0);
  EXPECT_EQ(RunOptions.mcs_files[0], "");
}
}  // namespace
