// The kit's pictures: every control sheet, scene and duck sheet is made, day and night, at a fixed
// moment, so the same picture comes out on every run.

#include "app/ui/KitSnapshot.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shared/duck/StateFolder.hpp"
#include "tests/app/ui/KitTestSupport.hpp"

using namespace corvane::ui;

TEST(KitSnapshotTest, EveryPictureIsMadeAndTheSameOnEveryRun) {
  kittest::ensureApp();
  const auto pictures = kitPictures();
  std::set<QString> names;
  for (const auto& picture : pictures) {
    EXPECT_FALSE(picture.image.isNull()) << picture.file;
    EXPECT_GT(picture.image.width(), 40) << picture.file;
    names.insert(picture.file);
  }
  EXPECT_EQ(names.size(), pictures.size());
  for (const char* when : {"day", "night"}) {
    for (const char* sheet : {"controls", "levels", "sky", "focus"})
      EXPECT_EQ(names.count(QStringLiteral("%1-%2.png").arg(QLatin1String(sheet), QLatin1String(when))), 1u)
          << sheet << " " << when;
    for (const char* kind : {"corvane", "rubber", "white", "mallard"}) {
      EXPECT_EQ(names.count(QStringLiteral("duck-%1-%2.png").arg(QLatin1String(kind), QLatin1String(when))), 1u);
      EXPECT_EQ(names.count(QStringLiteral("pond-%1-%2.png").arg(QLatin1String(when), QLatin1String(kind))), 1u);
    }
  }
  EXPECT_EQ(names.count(QStringLiteral("logo.png")), 1u);
  // Stopped clock, no animation: a second run draws the same pixels, and leaves grind mode alone.
  EXPECT_EQ(duckSheet("mallard", Look{true}), duckSheet("mallard", Look{true}));
  EXPECT_EQ(pondPicture(Look{false}, 1.2), pondPicture(Look{false}, 1.2));
  EXPECT_FALSE(corvane::duck::grindOn);
}
