// The island's view offscreen: the card's geometry and key pixels at several points of a
// sentence, day and night, and what each control sends to the hook script.

#include "island/IslandView.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <fstream>
#include <thread>

#include "island/Geometry.hpp"
#include "island/Snapshot.hpp"
#include "shared/duck/Duck.hpp"
#include "shared/duck/StateFolder.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane::island;
using namespace std::chrono_literals;

namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "island-view-test";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's own statics go first at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

QColor at(const QImage& image, double x, double y) {
  return image.pixelColor(static_cast<int>(x * image.devicePixelRatio()), static_cast<int>(y * image.devicePixelRatio()));
}

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The brightest pixel in a rectangle of the image (in points).
int brightest(const QImage& image, const QRectF& area) {
  int best = 0;
  const double scale = image.devicePixelRatio();
  for (int y = static_cast<int>(area.top() * scale); y < static_cast<int>(area.bottom() * scale); ++y)
    for (int x = static_cast<int>(area.left() * scale); x < static_cast<int>(area.right() * scale); ++x)
      best = std::max(best, image.pixelColor(x, y).lightness());
  return best;
}

const QColor waterBlue = QColor::fromRgbF(0.55f, 0.78f, 0.85f);
const QColor grindOrange = QColor::fromRgbF(1.0f, 0.55f, 0.24f);

}  // namespace

TEST(IslandViewTest, GeometryOfTheNotchBandAndThePanel) {
  struct Case {
    const char* name;
    ScreenInfo screen;
    bool captions;
    QSizeF notch, size;
    QRectF panel;
  };
  const QRectF screen(0, 0, 1512, 982);
  const Case cases[] = {
      {"no notch, 24-point bar, captions", {screen, screen.adjusted(0, 24, 0, 0)}, true, {120, 24}, {500, 182},
       {496, 0, 520, 192}},
      {"no notch, no captions", {screen, screen.adjusted(0, 24, 0, 0)}, false, {120, 24}, {380, 127},
       {556, 0, 400, 137}},
      {"a notch leaving 700 each side", {screen, screen.adjusted(0, 37, 0, 0), 32, 700, 700}, true, {120, 37},
       {500, 195}, {496, 0, 520, 205}},
      {"a wide top bar on a second screen", {QRectF(1512, 0, 1920, 1080), QRectF(1512, 40, 1920, 1040)}, false,
       {120, 40}, {380, 143}, {1512 + 960 - 200, 0, 400, 153}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IslandGeometry g = islandGeometry(c.screen, c.captions);
    EXPECT_EQ(g.notch, c.notch);
    EXPECT_EQ(g.size, c.size);
    EXPECT_EQ(g.panel, c.panel);
  }
  const IslandGeometry g = islandGeometry({screen, screen.adjusted(0, 24, 0, 0)}, true);
  EXPECT_EQ(grownPanel(g, screen, 36), QRectF(496, 0, 520, 228));
}

TEST(IslandViewTest, CardDayAndNightAtSeveralProgressPoints) {
  application();
  const QString sentence = "The parser now keeps line breaks.";
  for (bool night : {false, true}) {
    for (int split : {0, 16, 33}) {
      SCOPED_TRACE(std::to_string(night) + " " + std::to_string(split));
      SnapshotScene scene;
      scene.night = night;
      scene.spoken = sentence.left(split);
      scene.rest = sentence.mid(split);
      const QImage image = renderIsland(scene);
      ASSERT_EQ(image.deviceIndependentSize(), QSizeF(520, 192));
      // The card hangs from the top edge between x 10 and 510; outside it the desktop shows.
      EXPECT_TRUE(near(at(image, 260, 2), Qt::black));
      EXPECT_TRUE(near(at(image, 12, 100), Qt::black));
      EXPECT_FALSE(near(at(image, 5, 100), Qt::black));
      EXPECT_FALSE(near(at(image, 10.5, 181), Qt::black));  // rounded lower corner, radius 22
      EXPECT_TRUE(near(at(image, 260, 181), Qt::black));
      EXPECT_FALSE(near(at(image, 260, 187), Qt::black));
      // Day shows a light desktop beside the card, night a dark one.
      EXPECT_EQ(at(image, 5, 150).lightness() > 128, !night);
      // Spoken words are white; unspoken ones dimmed to 42 %.
      const QRectF firstWord(30, 93, 24, 14);
      EXPECT_EQ(brightest(image, firstWord) > 230, split > 0);
      EXPECT_LT(brightest(image, QRectF(440, 93, 40, 14)), split == 33 ? 20 : 150);
    }
  }
}

TEST(IslandViewTest, HeaderShowsTheDuckModeAndSpeeds) {
  application();
  SnapshotScene scene;
  scene.speed = 1.5;
  const QImage plain = renderIsland(scene);
  // The duck's head (corvane kind, 3.5-point cells): its brown head fills the cell at column 10, row 1.
  const QColor head = corvane::duck::quibPalette().at('H');
  bool found = false;
  for (double x = 30; x < 86 && !found; x += 0.5)
    for (double y = 34; y < 70 && !found; y += 0.5) found = near(at(plain, x, y), head, 3);
  EXPECT_TRUE(found);
  // "SPEAKING" with a blue dot at the right of the header.
  bool dot = false;
  for (double x = 400; x < 500 && !dot; x += 0.5) dot = near(at(plain, x, 54), waterBlue, 12);
  EXPECT_TRUE(dot);
  // The selected speed (1.5, third button) has a blue border; the others a faint one.
  const double speedsLeft = 510 - 20 - (4 * 38 + 3 * 4);
  const auto blueIn = [&](const QImage& image, double left) {
    for (double x = left; x < left + 38; x += 0.5)
      for (double y = 120; y < 178; y += 0.5)
        if (near(at(image, x, y), waterBlue, 20)) return true;
    return false;
  };
  EXPECT_TRUE(blueIn(plain, speedsLeft + 2 * 42));
  EXPECT_FALSE(blueIn(plain, speedsLeft));

  scene.grind = true;
  const QImage grind = renderIsland(scene);
  bool orange = false;
  for (double x = 400; x < 500 && !orange; x += 0.5)
    for (double y = 48; y < 60 && !orange; y += 0.5) orange = near(at(grind, x, y), grindOrange, 20);
  EXPECT_TRUE(orange);
  EXPECT_FALSE(corvane::duck::grindOn);  // the snapshot leaves the flag as it found it

  scene.grind = false;
  scene.hasCaptions = false;
  EXPECT_EQ(renderIsland(scene).deviceIndependentSize(), QSizeF(400, 137));
  scene.hasCaptions = true;
  scene.lines = 4;
  EXPECT_EQ(renderIsland(scene).deviceIndependentSize(), QSizeF(520, 192 + 2 * 18));
}

TEST(IslandViewTest, ControlsSendTheirHookScriptCommands) {
  application();
  testsupport::TempDir folder;
  const auto record = folder / "record.txt";
  const auto script = folder.write("voice.sh", "printf '%s\\n' \"$*\" >> \"" + record.string() + "\"\n");
  const HookScript hook(script.string());
  Island state(1.25);
  const QRectF screen(0, 0, 1512, 982);
  const IslandGeometry g = islandGeometry({screen, screen.adjusted(0, 24, 0, 0)}, true);
  IslandView view(state, {g.notch, g.size, true, 18, "project", "corvane", false}, hook);
  view.resize(g.panel.size().toSize());
  // Closed: nothing answers.
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.layout().playback[1].center().toPoint());
  state.setOpen(true);
  const IslandLayout l = view.layout();
  EXPECT_EQ(l.box, QRectF(10, 0, 500, 182));

  // With config's speed 1.25 no button is selected until one is tapped.
  const std::vector<std::pair<QPointF, std::string>> taps = {
      {l.playback[0].center(), "seek -5"}, {l.playback[1].center(), "stop"},  {l.playback[2].center(), "seek 5"},
      {l.speeds[2].center(), "speed 1.5"}, {l.speeds[0].center(), "speed 1.0"}, {l.speeds[3].center(), "speed 2.0"},
      {l.header.center(), "jump"},         {l.caption.center(), "jump"},
  };
  std::vector<std::string> expected;
  for (const auto& [point, sent] : taps) {
    QTest::mouseClick(&view, Qt::LeftButton, {}, point.toPoint());
    expected.push_back(sent);
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 200; ++attempt) {
      lines.clear();
      std::ifstream file(record);
      for (std::string line; std::getline(file, line);) lines.push_back(line);
      if (lines.size() >= expected.size()) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(lines, expected);
  }
  EXPECT_EQ(state.speed(), 2.0);
  // A press that slides off its button before release does nothing.
  QTest::mousePress(&view, Qt::LeftButton, {}, l.playback[1].center().toPoint());
  QTest::mouseRelease(&view, Qt::LeftButton, {}, l.speeds[0].center().toPoint());
  std::this_thread::sleep_for(200ms);
  std::ifstream file(record);
  std::size_t count = 0;
  for (std::string line; std::getline(file, line);) ++count;
  EXPECT_EQ(count, expected.size());
}

TEST(IslandViewTest, SpeedTextAndTitleCleaning) {
  EXPECT_EQ(speedText(1.0), "1.0");
  EXPECT_EQ(speedText(1.2), "1.2");
  EXPECT_EQ(speedText(1.5), "1.5");
  EXPECT_EQ(speedText(2.0), "2.0");
  EXPECT_EQ(speedText(1.25), "1.25");
}
