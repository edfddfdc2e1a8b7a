// The island's view offscreen: the card's geometry and key pixels at several points of a
// sentence, day and night, and what each control sends to the hook script.

#include "island/IslandView.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTest>
#include <QTextLayout>

#include <fstream>
#include <thread>

#include "app/ui/Fonts.hpp"
#include "island/Geometry.hpp"
#include "island/Snapshot.hpp"
#include "shared/duck/Duck.hpp"
#include "shared/duck/StateFolder.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/ScopedLocale.hpp"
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
    testsupport::waitFor(
        [&] {
          lines.clear();
          std::ifstream file(record);
          for (std::string line; std::getline(file, line);) lines.push_back(line);
          return lines.size() >= expected.size();
        },
        60s, 10ms);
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

// The "speed" argument is the same under a German locale (the island applies the user's locale,
// under which printf writes "1,25").
// Where the desktop cannot show translucent pixels, the window is cut to the card as it is drawn
// now; where it can, the window stays whole.
TEST(IslandViewTest, WithoutTranslucencyTheWindowIsCutToTheCard) {
  application();
  const HookScript hook("");
  Island state(1.0);
  const QRectF screen(0, 0, 1512, 982);
  const IslandGeometry g = islandGeometry({screen, screen.adjusted(0, 24, 0, 0)}, true);
  bool translucent = false;
  ViewSettings settings{g.notch, g.size, true, 18, "project", "corvane", false};
  settings.translucencyShown = [&] { return translucent; };
  IslandView view(state, settings, hook);
  view.resize(g.panel.size().toSize());
  view.show();
  // Closed: the notch band, 120 x 24 at the top centre.
  EXPECT_EQ(view.mask().boundingRect(), QRect(200, 0, 120, 24));
  state.setOpen(true);
  const QRegion open = view.mask();
  EXPECT_EQ(open.boundingRect(), QRect(10, 0, 500, 182));
  for (const QPoint inside : {QPoint(11, 1), QPoint(508, 1), QPoint(260, 100), QPoint(260, 181)})
    EXPECT_TRUE(open.contains(inside)) << inside.x() << "," << inside.y();
  // The rounded lower corners are left out.
  for (const QPoint outside : {QPoint(0, 0), QPoint(11, 181), QPoint(508, 181), QPoint(260, 185)})
    EXPECT_FALSE(open.contains(outside)) << outside.x() << "," << outside.y();
  EXPECT_EQ(open, view.cardRegion());

  // Once a compositor shows translucency, the next change of the card takes the cut away.
  translucent = true;
  state.setLines(3);
  EXPECT_TRUE(view.mask().isEmpty());
}

TEST(IslandViewTest, SpeedTextAndTitleCleaning) {
  for (const char* locale : {"C", testsupport::kGermanLocale}) {
    testsupport::ScopedLocale scope(locale);
    ASSERT_TRUE(scope.applied()) << locale << ": " << testsupport::kGermanLocaleHint;
    EXPECT_EQ(speedText(1.0), "1.0") << locale;
    EXPECT_EQ(speedText(1.2), "1.2") << locale;
    EXPECT_EQ(speedText(1.5), "1.5") << locale;
    EXPECT_EQ(speedText(2.0), "2.0") << locale;
    EXPECT_EQ(speedText(1.25), "1.25") << locale;
  }
}

TEST(IslandViewTest, LongCaptionsEndTheirLastLineWithAnEllipsis) {
  application();
  const QFont font = corvane::ui::systemFont(13, QFont::Medium);
  const auto lineCount = [&](const QString& text) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(460);
      EXPECT_LE(line.naturalTextWidth(), 460.0);
      ++count;
    }
    layout.endLayout();
    return count;
  };

  const QString fits = QStringLiteral("The parser keeps its tokens.");
  EXPECT_EQ(limitedCaption(fits, font, 460, 2).text, fits);
  EXPECT_FALSE(limitedCaption(fits, font, 460, 2).lastLineStart);

  QString longText;
  for (int word = 0; word < 40; ++word) longText += QStringLiteral("parser%1 ").arg(word);
  longText = longText.trimmed();
  for (int lines : {1, 2, 4}) {
    const LimitedCaption cut = limitedCaption(longText, font, 460, lines);
    ASSERT_TRUE(cut.lastLineStart) << lines;
    const int start = *cut.lastLineStart;
    EXPECT_EQ(start == 0, lines == 1);
    EXPECT_EQ(cut.text.left(start), longText.left(start)) << "the lines above stay as they are";
    const int tailStart = start == 0 ? 0 : start + 1;
    if (start > 0) {
      EXPECT_EQ(cut.text.at(start), QChar(QChar::LineSeparator));
    }
    EXPECT_TRUE(cut.text.endsWith(QChar(0x2026))) << cut.text.toStdString();
    EXPECT_TRUE(longText.mid(start).startsWith(cut.text.mid(tailStart).chopped(1)));
    EXPECT_EQ(lineCount(cut.text), lines);
  }
}

TEST(IslandViewTest, SpeedHighlightMovesOverASixthOfASecond) {
  application();
  testsupport::ManualClockScope time;
  const HookScript hook("/bin/true");
  Island state(1.0);
  const QRectF screen(0, 0, 1512, 982);
  const IslandGeometry g = islandGeometry({screen, screen.adjusted(0, 24, 0, 0)}, true);
  IslandView view(state, {g.notch, g.size, true, 18, "project", "corvane", true}, hook);
  view.resize(g.panel.size().toSize());
  state.setOpen(true);
  time.clock.advance(2s);  // the card has opened
  const IslandLayout l = view.layout();
  // How blue the most blue pixel of a button is: its border in waterBlue when selected.
  const auto blueness = [&](const QImage& image, const QRectF& button) {
    int best = -255;
    for (double y = button.top(); y < button.bottom(); y += 1)
      for (double x = button.left(); x < button.right(); x += 1) {
        const QColor c = at(image, x, y);
        best = std::max(best, c.blue() - c.red());
      }
    return best;
  };
  const auto frame = [&] { return view.grab().toImage(); };
  QImage image = frame();
  EXPECT_GT(blueness(image, l.speeds[0]), 60);
  EXPECT_LT(blueness(image, l.speeds[3]), 10);

  state.setSpeed(2.0);
  image = frame();
  EXPECT_GT(blueness(image, l.speeds[0]), 60) << "the move starts from the old button";
  time.clock.advance(80ms);
  image = frame();
  for (std::size_t index : {0u, 3u}) {
    EXPECT_GT(blueness(image, l.speeds[index]), 10) << index << " half way";
    EXPECT_LT(blueness(image, l.speeds[index]), 60) << index << " half way";
  }
  time.clock.advance(81ms);
  image = frame();
  EXPECT_LT(blueness(image, l.speeds[0]), 10);
  EXPECT_GT(blueness(image, l.speeds[3]), 60);
}

// Monospaced digits: every speed label is as wide as any other of the same shape, whatever its
// digits, and a digit cell is the widest digit's advance.
TEST(IslandViewTest, SpeedLabelsHaveMonospacedDigits) {
  application();
  const QFont font = corvane::ui::systemFont(11, QFont::DemiBold);
  const QFontMetricsF metrics(font);
  double widest = 0;
  for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(digit)));
  }
  EXPECT_DOUBLE_EQ(corvane::ui::tabularWidth(font, "1"), widest);
  EXPECT_DOUBLE_EQ(corvane::ui::tabularWidth(font, QStringLiteral("1.2×")), corvane::ui::tabularWidth(font, QStringLiteral("1.5×")));
  EXPECT_DOUBLE_EQ(corvane::ui::tabularWidth(font, QStringLiteral("1×")), corvane::ui::tabularWidth(font, QStringLiteral("2×")));
  EXPECT_LT(metrics.horizontalAdvance("1"), widest) << "the face's own digits differ, so the cells matter";

  // Drawn: "11" and "88" cover the same cell span, so their ink is centred at the same place.
  const auto inkCentre = [&](const QString& text) {
    QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    corvane::ui::drawTabularText(painter, QRectF(0, 0, 120, 40), text);
    painter.end();
    int left = 120, right = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 120; ++x)
        if (image.pixelColor(x, y).lightness() > 60) left = std::min(left, x), right = std::max(right, x);
    return (left + right) / 2.0;
  };
  EXPECT_NEAR(inkCentre("11"), inkCentre("88"), 1.5);
}
