// The tour's voice row laid out once, as a screen shown for the first time lays it out: at each
// width and desktop scale, the voices shown lie whole inside it, "+N more" after them counts the
// hidden ones and is as wide as its label, the row holds as many voices as fit beside it, and the
// chosen voice is among those shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/tour/TourParts.hpp"
#include "app/ui/Fonts.hpp"
#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace corvane::tour {
namespace {

std::string text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The row as the tour's voice screen makes it: 28 voices, free ones with a badge, one chosen.
std::unique_ptr<FitRow> voiceRow(std::optional<int> chosen, ui::Look look = {}) {
  auto* more = new CapsuleButton(QString(), QString(),
                                 {ui::systemFont(12, QFont::DemiBold), look.ink(), look.paper(), look.ink(), 1.5, 11, 6, 10,
                                  false});
  auto row = std::make_unique<FitRow>(6, more);
  row->setContentsMargins(0, 2, 0, 2);
  const QStringList names = {"Alloy", "Isabella", "Michael", "Bo"};
  for (int i = 0; i < 28; ++i) {
    const bool on = chosen == i;
    auto* voice = new VoiceCapsule(look, QStringLiteral("🇺🇸"), names[i % 4] + QStringLiteral(" %1").arg(i), i % 3 == 0, on);
    voice->setObjectName(QStringLiteral("voice%1").arg(i));
    row->add(voice, on);
  }
  return row;
}

class VoiceRowTest : public kittest::OnScreenTest {};

TEST_F(VoiceRowTest, MoreShowsItsWholeLabelAndTheChosenVoiceAtEveryWidthAndScale) {
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    runAtScale(scale);
    for (const int width : {140, 230, 310, 420, 560, 700, 790, 1024}) {
      for (const std::optional<int> chosen : {std::optional<int>(), std::optional<int>(0), std::optional<int>(26)}) {
        SCOPED_TRACE("scale " + std::to_string(scale) + ", " + std::to_string(width) + " wide, chosen " +
                     (chosen ? std::to_string(*chosen) : std::string("none")));
        std::unique_ptr<FitRow> row = voiceRow(chosen);
        row->resize(width, row->sizeHint().height());
        row->show();
        QApplication::processEvents();
        const QRect room = row->contentsRect();
        auto* more = row->more();
        ASSERT_TRUE(more->isVisibleTo(row.get()));
        const std::size_t hidden = row->hidden().size();
        EXPECT_EQ(more->label(), QStringLiteral("+%1 more").arg(hidden));
        EXPECT_EQ(more->size(), more->sizeHint()) << "the label is cut";
        EXPECT_TRUE(room.contains(more->geometry())) << text(more->geometry()) << " in " << text(room);
        int right = room.left();
        QWidget* kept = nullptr;
        for (auto* voice : row->findChildren<VoiceCapsule*>()) {
          if (voice->selected()) kept = voice;
          if (voice->isHidden()) continue;
          EXPECT_TRUE(room.contains(voice->geometry())) << voice->objectName() << " is cut";
          EXPECT_EQ(voice->size(), voice->sizeHint()) << voice->objectName() << " is squeezed";
          EXPECT_LT(voice->geometry().right(), more->geometry().left()) << voice->objectName() << " under more";
          right = std::max(right, voice->geometry().right() + 1);
        }
        const auto moreWidth = [&](std::size_t count) { return more->sizeFor(QStringLiteral("+%1 more").arg(count)).width(); };
        if (kept != nullptr && kept->sizeHint().width() + 6 + moreWidth(27) <= room.width()) {
          EXPECT_FALSE(kept->isHidden()) << "the chosen voice is hidden";
        }
        // As full as it can be: the first hidden voice would not have fit beside the shown ones.
        for (QWidget* next : row->hidden()) {
          if (next == kept) continue;
          EXPECT_GT(right + 6 + next->sizeHint().width() + 6 + moreWidth(hidden - 1), room.right() + 1)
              << next->objectName() << " would have fit";
          break;
        }
      }
    }
    // Pictures for people to look at, day and night, on the tour's paper.
    for (const bool night : {false, true}) {
      std::unique_ptr<FitRow> row = voiceRow(26, ui::Look{night});
      row->resize(560, row->sizeHint().height());
      row->setAutoFillBackground(true);
      QPalette palette = row->palette();
      palette.setColor(QPalette::Window, ui::Look{night}.paper());
      row->setPalette(palette);
      row->show();
      QApplication::processEvents();
      const std::filesystem::path folder = testsupport::binaryDir() / "snapshots";
      std::filesystem::create_directories(folder);
      row->grab().save(QString::fromStdString(
          (folder / ("tour-voice-row-" + std::to_string(scale).substr(0, 4) + (night ? "-night.png" : "-day.png"))).string()));
    }
  }
}

}  // namespace
}  // namespace corvane::tour
