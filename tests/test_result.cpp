#include <gtest/gtest.h>

#include "app/result.h"

TEST(ResultMessages, CodesOutsideTheTableReadAsUnknown) {
  EXPECT_STREQ(MessageText(16), "ERROR:  Unknown");
  EXPECT_STREQ(MessageText(-1), "ERROR:  Unknown");
  EXPECT_STREQ(MessageText(RESULT_TIMEOUT),
               "\nERROR:  Wait_busy time out. Please check RY/BY pin of NOR FLASH.");
  EXPECT_STREQ(MessageText(RESULT_DRIVER),
               "ERROR:  Please check WINNT\\system32\\drivers\\windrvr.sys.");
}
