/*
 * Checks the reported system version, which is 27.0.0 unless a scoped object replaces it, and the
 * comparison of versions part by part.
 */
#include <gtest/gtest.h>

#include "platform/core/SystemVersion.hpp"

namespace platform {
namespace {

TEST(SystemVersionTest, LinuxAnswersTheStandInVersionAndTestsCanInstallAnother) {
  EXPECT_EQ(operatingSystemVersion(), (OperatingSystemVersion{27, 0, 0}));
  {
    ScopedOperatingSystemVersion outer({26, 4, 1});
    EXPECT_EQ(operatingSystemVersion(), (OperatingSystemVersion{26, 4, 1}));
    {
      // Replacements nest: the end of this scope brings back 26.4.1, and the end of the outer one
      // 27.0.0.
      ScopedOperatingSystemVersion inner({14, 7, 0});
      EXPECT_EQ(operatingSystemVersion().majorVersion, 14);
    }
    EXPECT_EQ(operatingSystemVersion(), (OperatingSystemVersion{26, 4, 1}));
  }
  EXPECT_EQ(operatingSystemVersion().majorVersion, 27);
}

TEST(SystemVersionTest, IsAtLeastComparesMajorThenMinorThenPatch) {
  const OperatingSystemVersion v{15, 2, 1};
  EXPECT_TRUE(v.isAtLeast(15));
  EXPECT_TRUE(v.isAtLeast(15, 2));
  EXPECT_TRUE(v.isAtLeast(15, 2, 1));
  EXPECT_FALSE(v.isAtLeast(15, 2, 2));
  EXPECT_FALSE(v.isAtLeast(15, 3));
  EXPECT_FALSE(v.isAtLeast(16));
  // The first part that differs decides: 15 is above 14, so the lower 2 and 1 do not count against
  // the 9s.
  EXPECT_TRUE(v.isAtLeast(14, 9, 9));
  EXPECT_FALSE((OperatingSystemVersion{14, 9, 9}).isAtLeast(15));
}

}  // namespace
}  // namespace platform
