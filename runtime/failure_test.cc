#include "runtime/failure.h"

#include <gtest/gtest.h>

TEST(Failure, ReportForm) {
  EXPECT_EQ(FailureReportText(2, {0x0004, 0x3104}), "Runtime error 002 at 0004:3104.\r\n");
  EXPECT_EQ(FailureReportText(101, {0x000A, 0xBEEF}), "Runtime error 101 at 000A:BEEF.\r\n");
  EXPECT_EQ(FailureWords(5, {0x0009, 0x2404}), "Runtime error 005 at 0009:2404");
}
