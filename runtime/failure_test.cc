#include "runtime/failure.h"

#include <gtest/gtest.h>

TEST(Failure, ReportForm) {
  EXPECT_EQ(FailureReportText(2, {0x0004, 0x3104}), "Runtime error 002 at 0004:3104.\r\n");
  EXPECT_EQ(FailureReportText(101, {0x000A, 0xBEEF}), "Runtime error 101 at 000A:BEEF.\r\n");
}

TEST(Failure, CheckedFailureEndsWithItsNumber) {
  EXPECT_EXIT(Check(2, {kOpRead, 0x0001}), testing::ExitedWithCode(2), "");
  EXPECT_EXIT(Check(101, {kOpWrite, 0x0002}), testing::ExitedWithCode(101), "");
}
