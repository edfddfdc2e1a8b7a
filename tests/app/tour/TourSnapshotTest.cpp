// The tour's pictures are made at fixed moments: every one is drawn, and a second run draws the
// same pixels.
#include <gtest/gtest.h>

#include "app/tour/TourSnapshot.hpp"
#include "tests/app/tour/TourTestSupport.hpp"

namespace {

TEST(TourSnapshotTest, EveryPictureIsDrawnTheSameTwice) {
  kittest::ensureApp();
  const auto first = corvane::tour::scenePictures();
  const auto second = corvane::tour::scenePictures();
  ASSERT_EQ(first.size(), second.size());
  ASSERT_GE(first.size(), 20u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_FALSE(first[i].image.isNull()) << first[i].file;
    EXPECT_EQ(first[i].file, second[i].file);
    EXPECT_TRUE(first[i].image == second[i].image) << first[i].file;
  }
}

}  // namespace
