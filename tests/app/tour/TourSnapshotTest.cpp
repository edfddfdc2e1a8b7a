// The tour's pictures are made at fixed moments: every one is drawn, and a second run draws the
// same pixels.
#include <gtest/gtest.h>

#include "app/tour/TourSnapshot.hpp"
#include "app/ui/Look.hpp"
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

TEST(TourSnapshotTest, EveryScreenIsDrawnInBothLooks) {
  kittest::ensureApp();
  const auto pictures = corvane::tour::screenPictures();
  ASSERT_EQ(pictures.size(), 16u);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto& picture = pictures[i];
    EXPECT_EQ(picture.image.size(), QSize(1760, 1360)) << picture.file;
    // The forward button's face is drawn in the footer on every screen: orange on the first
    // and last, the look's ink otherwise.
    const corvane::ui::Look look{i >= 8};
    const int step = static_cast<int>(i % 8);
    const QColor face = (step == 0 || step == 7) ? corvane::ui::voiceOrange() : look.ink();
    const QColor seen = picture.image.pixelColor(2 * 826, 2 * 480);
    EXPECT_TRUE(kittest::near(seen, face, 6)) << picture.file << " " << kittest::describe(seen).toStdString();
  }
}

}  // namespace
