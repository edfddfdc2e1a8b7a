// The panel's pictures: every state day and night at 760 x 1720 (scale 2; 760 x 1056 on a short
// work area), with the rounded
// outline cleared outside and drawn along the edge, the same on every run.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "app/panel/PanelSnapshot.hpp"
#include "app/ui/Look.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/app/ui/KitTestSupport.hpp"

namespace {

using namespace corvane;

double meanLightness(const QImage& image) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < image.height(); y += 8) {
    for (int x = 0; x < image.width(); x += 8) {
      sum += image.pixelColor(x, y).lightnessF();
      ++count;
    }
  }
  return sum / count;
}

TEST(PanelSnapshotTest, EveryStateDayAndNightWithTheRoundedOutline) {
  kittest::ensureApp();
  ui::registerDisplayFont(ui::bundledDisplayFont);
  const std::vector<ui::NamedPicture> pictures = panel::panelPictures();
  ASSERT_EQ(pictures.size(), 28u);
  for (const ui::NamedPicture& picture : pictures) {
    const QImage& image = picture.image;
    // The panel on a work area 540 points high is as high as that less 6 at either end.
    const bool short_ = picture.file.contains(QStringLiteral("-short"));
    ASSERT_EQ(image.size(), QSize(760, short_ ? 1056 : 1720)) << picture.file;
    // Outside the radius-22 corners nothing is left; along the top edge the faint ink border.
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << picture.file;
    EXPECT_EQ(image.pixelColor(758, image.height() - 2).alpha(), 0) << picture.file;
    const ui::Look look{picture.file.contains(QStringLiteral("night"))};
    const QColor edge = image.pixelColor(380, 0);
    EXPECT_EQ(edge.alpha(), 255) << picture.file;
    const QColor sky = look.sky().front();
    EXPECT_TRUE(kittest::near(image.pixelColor(380, 12), sky, 6))
        << picture.file << " " << kittest::describe(image.pixelColor(380, 12));
    EXPECT_FALSE(kittest::near(edge, sky, 2)) << picture.file << ": no border";
  }
  for (std::size_t i = 0; i + 1 < pictures.size(); i += 2) {
    EXPECT_GT(meanLightness(pictures[i].image), meanLightness(pictures[i + 1].image) + 0.2) << pictures[i].file;
  }
  // Still pictures: a second run draws the same pixels.
  const std::vector<ui::NamedPicture> again = panel::panelPictures();
  for (std::size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i].image, again[i].image) << pictures[i].file;
}

// A picture shows the scroll bar only where the panel shows one: the main page at the panel's full
// height fits it without the update notice, so no bar is drawn in the strip right of the cards (a
// panel drawn without ever being shown kept the bar of the size it was made at). Left out: the
// short panel, the replies page, the update notice, and replies waiting under a second line of two
// lines (gist, talking), which overflow the page by a point and show the bar as the panel does.
TEST(PanelSnapshotTest, AtFullHeightTheMainPageIsDrawnWithoutAScrollBar) {
  kittest::ensureApp();
  ui::registerDisplayFont(ui::bundledDisplayFont);
  int looked = 0;
  for (const ui::NamedPicture& picture : panel::panelPictures()) {
    const QString& name = picture.file;
    if (name.contains(QStringLiteral("-short")) || name.contains(QStringLiteral("-replies")) ||
        name.contains(QStringLiteral("-read-name")) || name.contains(QStringLiteral("-gist")) ||
        name.contains(QStringLiteral("-talking")))
      continue;
    looked += 1;
    // The bar stands in the last 10 of the right padding (pixels 740 to 757); the padding's first
    // points (pixel 726) show the sky as the bar's place must.
    int differing = 0;
    for (int y = 400; y < 1200; y += 20) {
      if (!kittest::near(picture.image.pixelColor(748, y), picture.image.pixelColor(726, y), 8)) differing += 1;
    }
    EXPECT_EQ(differing, 0) << name.toStdString() << ": a scroll bar is drawn";
  }
  EXPECT_GE(looked, 12);
}

// The program's "--snapshot" picture is the panel as it appears when opened: it shows the settings
// on disk at the moment of the snapshot (the sliders at the stored speed and volume), as a panel
// that was shown does, never the sliders' starting values.
TEST(PanelSnapshotTest, TheProgramsSnapshotShowsWhatTheOpenedPanelShows) {
  kittest::ensureApp();
  ui::registerDisplayFont(ui::bundledDisplayFont);
  const ui::StillPictures still(12.5);
  QTemporaryDir folder;
  app::ModelOptions options;
  options.paths.stateDir = folder.filePath(QStringLiteral("state")).toStdString();
  options.paths.home = folder.path().toStdString();
  options.live = false;
  options.isDuckKind = [](const QString&) { return true; };
  app::Model model(std::move(options));
  apptest::FakeRunner runner;
  app::Commands commands(model, runner);
  app::Updates updates(std::make_shared<QSettings>(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat),
                       QStringList{});
  // Written after the model was built: the snapshot reads the state folder as it is now.
  ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("state"))));
  QFile config(folder.filePath(QStringLiteral("state/config")));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write("SPEED=1.5\nVOLUME=2.2\n");
  config.close();

  for (const bool night : {false, true}) {
    SCOPED_TRACE(night ? "night" : "day");
    const QString path = folder.filePath(night ? QStringLiteral("night.png") : QStringLiteral("day.png"));
    ASSERT_TRUE(panel::writePanelSnapshot(model, commands, updates, night, path));
    EXPECT_EQ(model.speed(), 1.5);
    EXPECT_EQ(model.volume(), 2.2);
    const QImage written = QImage(path).convertToFormat(QImage::Format_ARGB32);

    // The same model's panel, opened the way the app opens it.
    panel::PanelOptions shownOptions;
    shownOptions.darkScheme = night;
    panel::Panel shown(model, commands, updates, std::move(shownOptions));
    shown.show();
    EXPECT_EQ(shown.speedDraft(), 1.5);
    EXPECT_EQ(shown.volumeDraft(), 2.2);
    const QImage opened = panel::renderPanel(shown).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(written.size(), opened.size());
    EXPECT_TRUE(written == opened) << "the snapshot differs from the opened panel";
  }
}

}  // namespace
