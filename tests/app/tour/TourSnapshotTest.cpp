// The tour's pictures are made at fixed moments: every one is drawn, and a second run draws the
// same pixels; at night the sky keeps its stars off the tour's title as the settings window does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/tour/Tour.hpp"
#include "app/tour/TourKeys.hpp"
#include "app/tour/TourSnapshot.hpp"
#include "app/ui/Look.hpp"
#include "app/ui/Scenes.hpp"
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

// Where the top bar's "· Welcome tour" sits in an 880 x 680 tour, in points.
QRect titlePlace() {
  kittest::TestModel model;
  corvane::tour::TourKeys keys;
  corvane::tour::TourSetup setup;
  setup.model = &*model;
  setup.keys = &keys;
  setup.still = true;
  setup.arguments = QStringList{};
  setup.voices = [] { return std::vector<corvane::app::VoiceRow>{}; };
  setup.terminals = std::make_shared<tourtest::FakeTerminals>();
  setup.background = [](std::function<void()> work) { work(); };
  setup.showPanel = [] {};
  corvane::tour::Tour tour(corvane::ui::Look{true}, [] {}, setup);
  tour.resize(880, 680);
  tour.show();
  QApplication::processEvents();
  for (QLabel* label : tour.findChildren<QLabel*>())
    if (label->text() == QStringLiteral("· Welcome tour")) return {label->mapTo(&tour, QPoint(0, 0)), label->size()};
  return {};
}

TEST(TourSnapshotTest, AtNightNoStarSitsOnOrBesideTheTitle) {
  kittest::ensureApp();
  const QRect title = titlePlace();
  ASSERT_FALSE(title.isEmpty()) << "no title in the top bar";
  const auto pictures = corvane::tour::screenPictures();
  ASSERT_EQ(pictures.size(), 16u);
  int beside = 0;
  for (const corvane::ui::StarPosition& star : corvane::ui::skyStars) {
    if (star.y < 0) continue;
    const QRect square(static_cast<int>(star.x), static_cast<int>(star.y), 3, 3);
    if (!square.adjusted(-8, -8, 8, 8).intersects(title)) continue;
    ++beside;
    for (std::size_t i = 8; i < 16; ++i) {
      // Scale 2: the star's middle against the plain sky on the same line left of the mark.
      const QImage& picture = pictures[i].image;
      const QColor at = picture.pixelColor(2 * square.x() + 3, 2 * square.y() + 3);
      const QColor sky = picture.pixelColor(2 * 6, 2 * square.y() + 3);
      EXPECT_TRUE(kittest::near(at, sky, 6)) << pictures[i].file << ": a star at " << star.x << "," << star.y;
    }
  }
  EXPECT_GE(beside, 1) << "the sky has a star by the title to keep off";
}

}  // namespace
