/*
 * Lowers the process's soft limit on open files, then checks that raiseDescriptorLimit lifts it to
 * the hard limit.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "server/DescriptorLimit.hpp"

namespace corvane::server {
namespace {

TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
  rlimit lowered = original;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_TRUE(raiseDescriptorLimit());
  rlimit raised{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, original.rlim_max);
  EXPECT_EQ(raised.rlim_max, original.rlim_max);
  // The limit holds for the whole process, so the value found at the start is put back for
  // whatever runs later.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
}  // namespace corvane::server
