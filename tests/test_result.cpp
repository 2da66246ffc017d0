#include <gtest/gtest.h>

#include "core/result.h"

TEST(ResultMessages, CodesOutsideTheTableReadAsUnknown) {
  EXPECT_STREQ(MessageText(16), "ERROR:  Unknown");
  EXPECT_STREQ(MessageText(-1), "ERROR:  Unknown");
  EXPECT_STREQ(MessageText(RESULT_TIMEOUT),
               "\nERROR:  Wait_busy time out. Please check RY/BY pin of NOR FLASH.");
  EXPECT_STREQ(MessageText(RESULT_DRIVER),
               "ERROR:  Please check WINNT\\system32\\drivers\\windrvr.sys.");
}

#include "tests/support/run_tool.h"

TEST(ToolRun, BannerIsTheFirstOutput) {
  TempDir dir;
  const ToolResult result = RunTool(dir, {});
  EXPECT_EQ(result.out.rfind("VestrelPlayer2  0.17\n", 0), 0u) << result.out;
}
