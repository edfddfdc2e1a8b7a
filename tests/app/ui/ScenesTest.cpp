// The pixel-art pictures: the drawing rule, the product mark, the sky's stars and clouds and the
// pond at its worked size, pixel by pixel, day and night; the duck laid over the pond and the sun
// or moon button.

#include "app/ui/Scenes.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QTest>

#include "app/ui/Controls.hpp"
#include "app/ui/KitSnapshot.hpp"
#include "app/ui/Shapes.hpp"
#include "shared/duck/Duck.hpp"
#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/ManualClock.hpp"

using namespace corvane::ui;
using kittest::describe;
using kittest::near;

namespace {

QImage canvas(double width, double height) {
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QImage pond(Look look, double t, double width = 360) {
  QImage image = canvas(width, PondScene::sceneHeight);
  QPainter painter(&image);
  PondScene::draw(painter, QSizeF(width, PondScene::sceneHeight), look, t);
  return image;
}

QImage sky(Look look, double t, double width = 380, double height = 240) {
  QImage image = canvas(width, height);
  QPainter painter(&image);
  Sky::draw(painter, QSizeF(width, height), look, t);
  return image;
}

QColor over(const QColor& top, const QColor& below) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

class ScenesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::ensureApp();
    setAnimations(false);
  }
};

}  // namespace

TEST_F(ScenesTest, TheDrawingRulePaintsKnownLettersAndLeavesTheRestUntouched) {
  QImage image = canvas(12, 8);
  image.fill(Qt::blue);
  {
    QPainter painter(&image);
    drawPixels(painter, {"aZ.a", "..aa"}, 2, 1, 2, {{'a', Qt::red}});
  }
  // Row 0: a at column 0 and 3; Z (missing from the palette) and "." leave the blue ground.
  EXPECT_EQ(image.pixelColor(2, 1), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(3, 2), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(4, 1), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(6, 1), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(8, 1), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(6, 3), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(2, 3), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(10, 1), QColor(Qt::blue));  // beyond the last column
}

TEST_F(ScenesTest, PixelArtHasNoAntialiasingEvenAtHalfPointPixels) {
  // px 1.5 puts every other edge in the middle of a device pixel: painted squares must still be
  // whole pixels, never blended ones.
  Pixels mark(corvaneMark, 1.5, markPalette());
  EXPECT_EQ(mark.size(), QSize(38, 38));
  const QImage image = kittest::draw(mark);
  int painted = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = image.pixelColor(x, y).alpha();
      ASSERT_TRUE(alpha == 0 || alpha == 255) << x << "," << y << " alpha " << alpha;
      painted += alpha == 255;
    }
  }
  EXPECT_GT(painted, 300);
  // A letter missing from the palette is transparent.
  Pixels partial({"ab", "ba"}, 4, {{'a', Qt::red}});
  const QImage two = kittest::draw(partial);
  EXPECT_EQ(two.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(two.pixelColor(5, 1).alpha(), 0);
}

TEST_F(ScenesTest, EveryDuckKindAndMoodIsPaintedCellByCellInTheLooksPalette) {
  const std::pair<const char*, double> moods[] = {{"idle", 1},     {"sleepy", 1},  {"talking", 0}, {"talking", 0.2},
                                                  {"thinking", 0}, {"thinking", 0.5}, {"loading", 1}, {"quack", 1}};
  for (const char* kind : {"corvane", "rubber", "white", "mallard"}) {
    const corvane::duck::Duck& duck = corvane::duck::petDuck(kind);
    for (bool night : {false, true}) {
      const SpritePalette palette = Look{night}.sprites();
      for (const auto& [mood, t] : moods) {
        SCOPED_TRACE(std::string(kind) + " " + mood + " " + std::to_string(t) + (night ? " night" : " day"));
        const corvane::duck::Grid grid = corvane::duck::duckGrid(duck, mood, t);
        const double px = duck.px;
        QImage image = canvas(static_cast<double>(grid.front().size()) * px, static_cast<double>(grid.size()) * px);
        {
          QPainter painter(&image);
          painter.setRenderHint(QPainter::Antialiasing);  // the drawing rule turns it off itself
          Pixels(grid, px, palette).render(&painter);
        }
        int mismatches = 0;
        for (std::size_t r = 0; r < grid.size(); ++r) {
          for (std::size_t c = 0; c < grid[r].size(); ++c) {
            const auto found = palette.find(grid[r][c]);
            const QColor expected = found == palette.end() ? QColor(0, 0, 0, 0) : found->second;
            // Every device pixel of the cell, corners included: hard edges, one colour.
            for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {px - 1, 0.0}, {0.0, px - 1}, {px - 1, px - 1}}) {
              const QColor got = image.pixelColor(static_cast<int>(c * px + dx), static_cast<int>(r * px + dy));
              if (!near(got, expected, expected.alpha() < 255 ? 2 : 1)) ++mismatches;  // 8-bit rounding
            }
          }
        }
        EXPECT_EQ(mismatches, 0);
        // The water ("B", in the last rows of every frame) is the look's water.
        const auto waterRow = static_cast<int>((duck.icon ? grid.size() - 1 : grid.size() - 3) * px);
        const QColor water = image.pixelColor(static_cast<int>(30 * px), waterRow);
        EXPECT_TRUE(near(water, night ? Look{true}.water() : pondBlue(), 1)) << describe(water);
      }
    }
  }
}

TEST_F(ScenesTest, TheLogoIsTheMarkOnItsGroundInARoundedSquare) {
  Logo logo;
  EXPECT_EQ(logo.width(), 38);  // 25 x 1.5 = 37.5 points
  const QImage image = kittest::draw(logo, 2);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // outside the rounded corner
  EXPECT_TRUE(near(image.pixelColor(6, 36), markBackground())) << describe(image.pixelColor(6, 36));
  // Row 8, column 8 is "f"; row 7, column 15 is "d".
  EXPECT_EQ(image.pixelColor(static_cast<int>(8 * 3 + 1), static_cast<int>(8 * 3 + 1)), rgb255(159, 178, 198));
  EXPECT_EQ(image.pixelColor(static_cast<int>(15 * 3 + 1), static_cast<int>(7 * 3 + 1)), rgb255(59, 38, 33));
  // The faint black border at the edge darkens the ground a little.
  const QColor edge = image.pixelColor(0, 37);
  EXPECT_LT(edge.lightness(), markBackground().lightness());
  EXPECT_GT(edge.lightness(), markBackground().lightness() - 50);
}

TEST_F(ScenesTest, ThePondAtThreeHundredSixtyPointsDayAndNight) {
  for (bool night : {false, true}) {
    SCOPED_TRACE(night ? "night" : "day");
    const Look look{night};
    const QImage image = pond(look, 0);
    struct Probe {
      int x, y;
      QColor expected;
      const char* what;
    };
    const QColor none(0, 0, 0, 0);
    const Probe probes[] = {
        {150, 74, none, "air above the grass"},
        {150, 75, look.grass(), "grass top (y 75)"},
        {150, 80, look.grass(), "grass"},
        {150, 81, look.grassDark(), "grass edge from 81"},
        {150, 83, look.grassDark(), "grass edge to 84"},
        {150, 84, look.foam(), "foam at the waterline (y 84)"},
        {150, 86, look.foam(), "foam, 3 high"},
        {150, 87, look.water(), "water"},
        {150, 116, look.water(), "water to the bottom (117)"},
        {359, 116, look.water(), "the last partial column"},
        {73, 72, look.grass(), "tuft of column 24 at y 72"},
        {73, 74, look.grass(), "tuft, one unit"},
        {79, 73, none, "no tuft at column 26"},
        {40, 73, look.grass(), "tuft of column 13"},
        {16, 73, look.grassDark(), "the reed of column 5 covers its tuft"},
        {10, 52, look.grassDark(), "reed at column 3: the stem shows above the head"},
        {10, 55, look.reed(), "reed head"},
        {10, 64, look.grassDark(), "reed stem under the head"},
        {10, 50, none, "above the reed"},
        {346, 49, look.grassDark(), "reed at column cols - 5 (115), 9 high"},
        {346, 52, look.reed(), "its head"},
        {1, 100, look.ripple(), "first ripple row at y 99, dash at unit 0"},
        {12, 100, look.water(), "the dash is 12 wide"},
        {70, 100, look.ripple(), "next dash at unit 23"},
        {1, 98, look.water(), "above the ripple row"},
        {37, 112, look.ripple(), "second ripple row at y 111, dash at unit 12"},
        {35, 112, look.water(), "before it"},
        {45, 112, look.water(), "the dash is 9 wide"},
    };
    for (const Probe& p : probes)
      EXPECT_TRUE(near(image.pixelColor(p.x, p.y), p.expected, 0))
          << p.what << ": " << describe(image.pixelColor(p.x, p.y)) << " wanted " << describe(p.expected);
  }
}

TEST_F(ScenesTest, RipplesStepOneUnitPerTickInOppositeDirections) {
  const Look look{false};
  const QImage later = pond(look, 0.6);
  EXPECT_EQ(later.pixelColor(1, 100), look.water());   // the first row moved right...
  EXPECT_EQ(later.pixelColor(13, 100), look.ripple());  // ...by one unit
  EXPECT_EQ(later.pixelColor(34, 112), look.ripple());  // the second moved left by one unit
  EXPECT_EQ(later.pixelColor(43, 112), look.water());
  // Still the same picture anywhere within one tick, and after 23 ticks the first row is back.
  EXPECT_EQ(pond(look, 0.59), pond(look, 0));
  const QImage cycle = pond(look, 23 * 0.6 + 0.01);
  EXPECT_EQ(cycle.pixelColor(1, 100), look.ripple());
  EXPECT_EQ(cycle.pixelColor(12, 100), look.water());
}

TEST_F(ScenesTest, TheNightSkyTwinklesItsStarsAndTheDaySkyDriftsItsClouds) {
  const Look night{true}, day{false};
  const QImage dark = sky(night, 0, 380, 117);
  const auto background = [&](const QImage& image, int y) { return image.pixelColor(60, y); };
  // Star 6 at (18, -70) on a 117-point sky is drawn at y 47, bright (sin 13.8 > -0.5).
  EXPECT_TRUE(near(dark.pixelColor(19, 48), over(starColour(true), background(dark, 48)), 2))
      << describe(dark.pixelColor(19, 48));
  EXPECT_EQ(dark.pixelColor(19, 44), background(dark, 44));
  // Star 2 at (236, 10) is dim at t = 0 (sin 4.6 < -0.5) and bright at t = 2 (sin 6.0).
  EXPECT_TRUE(near(dark.pixelColor(237, 11), over(starColour(false), background(dark, 11)), 2));
  EXPECT_TRUE(near(sky(night, 2, 380, 117).pixelColor(237, 11), over(starColour(true), background(dark, 11)), 2));

  // Clouds: at t = 0 cloud 0 lies just off the left edge and cloud 1 starts at 198.
  EXPECT_EQ(Sky::cloudLeft(0, 380, 0), -48);
  EXPECT_EQ(Sky::cloudLeft(1, 360, 0), 198);
  EXPECT_EQ(Sky::cloudLeft(0, 380, 10), -27);  // 22 points along, in whole 3-point steps
  EXPECT_EQ(Sky::cloudLeft(0, 380, 430 / 2.2), -48 + 3 * std::round(2.0 / 3));  // round again after crossing
  const QImage light = sky(day, 0, 380, 240);
  EXPECT_EQ(light.pixelColor(210, 160), QColor(Qt::white));          // cloud 1, row 1 at y 156 + 3
  EXPECT_EQ(light.pixelColor(210, 163), rgb255(228, 243, 250));       // its shaded bottom row
  // By day no stars; at night no clouds.
  EXPECT_EQ(sky(day, 0, 380, 117).pixelColor(19, 48), background(sky(day, 0, 380, 117), 48));
  const QImage darkTall = sky(night, 0, 380, 240);
  EXPECT_EQ(darkTall.pixelColor(210, 160), background(darkTall, 160));
}

TEST_F(ScenesTest, StarsStayOffTheTextAndCardsLaidOverTheSky) {
  QWidget host;
  host.resize(380, 240);
  auto* skyView = new Sky(Look{true}, false, &host);
  skyView->setGeometry(host.rect());
  auto* content = new QWidget(&host);
  content->setGeometry(host.rect());
  // A heading over star 0 (180, 14).
  auto* heading = new QLabel(QStringLiteral("Shortcuts"), content);
  heading->setGeometry(170, 5, 60, 20);
  // A line ending 6 points before star 3 (366, 60), and holding star 5 (300, 63).
  auto* line = new QLabel(QStringLiteral("Click a shortcut"), content);
  line->setGeometry(290, 50, 70, 20);
  // A hidden label over star 1 (216, 40).
  auto* hidden = new QLabel(QStringLiteral("hidden"), content);
  hidden->setGeometry(206, 30, 20, 20);
  hidden->hide();
  // A label scrolled out of its clipping column, whose place would hold star 4 (122, 60).
  auto* column = new QWidget(content);
  column->setGeometry(100, 100, 50, 50);
  auto* scrolledAway = new QLabel(QStringLiteral("gone"), column);
  scrolledAway->setGeometry(10, -50, 30, 20);
  // A card whose top edge sits 4 points below star 2 (236, 10), with a label inside.
  auto* card = new PondCard(Look{true}, content);
  card->setGeometry(230, 17, 40, 10);
  new QLabel(QStringLiteral("in"), card);
  host.show();

  const auto starShown = [](const QImage& image, int x, int y) {
    return image.pixelColor(x + 1, y + 1) != image.pixelColor(60, y + 1);
  };
  const std::pair<int, int> stars[] = {{180, 14}, {366, 60}, {300, 63}, {216, 40}, {122, 60}, {236, 10}};
  QImage picture = kittest::draw(*skyView);
  for (const auto& [x, y] : stars) EXPECT_TRUE(starShown(picture, x, y)) << x << "," << y << " before any content counts";

  skyView->keepStarsClearOf(content);
  picture = kittest::draw(*skyView);
  EXPECT_FALSE(starShown(picture, 180, 14));
  EXPECT_FALSE(starShown(picture, 366, 60));
  EXPECT_FALSE(starShown(picture, 300, 63));
  EXPECT_FALSE(starShown(picture, 236, 10));
  EXPECT_TRUE(starShown(picture, 216, 40));
  EXPECT_TRUE(starShown(picture, 122, 60));
  // Stars far from the content stay.
  EXPECT_TRUE(starShown(picture, 18, 240 - 70));
  EXPECT_TRUE(starShown(picture, 150, 240 - 110));

  // The content is read at each painting: a heading moved away gives its star back.
  heading->move(20, 200);
  hidden->show();
  picture = kittest::draw(*skyView);
  EXPECT_TRUE(starShown(picture, 180, 14));
  EXPECT_FALSE(starShown(picture, 216, 40));
}

TEST_F(ScenesTest, TheDuckFloatsOnThePondOnlyWhileThePanelIsOpen) {
  kittest::TestModel model;
  kittest::ActionLog log;
  int made = 0;
  PondScene::DuckSetup given{true, std::nullopt, true};
  PondScene scene(*model, Look{false}, QStringLiteral("!"), false, [&](QWidget* parent, const PondScene::DuckSetup& setup) {
    ++made;
    given = setup;
    auto* duck = new QWidget(parent);
    duck->setFixedSize(180, 160);
    return duck;
  });
  scene.resize(360, static_cast<int>(PondScene::sceneHeight));
  EXPECT_EQ(scene.height(), 117);
  EXPECT_EQ(scene.duck(), nullptr);
  QTest::mouseClick(&scene, Qt::LeftButton, {}, QPoint(244, 100));
  EXPECT_TRUE(log.calls.empty());

  EXPECT_EQ(PondScene::duckOffset("corvane"), QPointF(64, -20));
  for (const char* kind : {"rubber", "white", "mallard"}) EXPECT_EQ(PondScene::duckOffset(kind), QPointF(64, -17));
  EXPECT_EQ(PondScene::duckOffset("goose"), QPointF(64, -20));

  model->setPanelOpen(true);
  ASSERT_NE(scene.duck(), nullptr);
  EXPECT_TRUE(scene.duck()->isVisibleTo(&scene));
  // Bottom centre of the duck's box at the scene's bottom centre moved (64, -20).
  EXPECT_EQ(scene.duck()->geometry(), QRect(180 + 64 - 90, 117 - 20 - 160, 180, 160));
  model->setPet(QStringLiteral("mallard"));
  EXPECT_EQ(scene.duck()->geometry(), QRect(180 + 64 - 90, 117 - 17 - 160, 180, 160));
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(given.night);
  EXPECT_FALSE(given.rim);
  EXPECT_EQ(given.hint, QStringLiteral("!"));

  // A tap on the duck quacks, then reads.
  QTest::mouseClick(scene.duck(), Qt::LeftButton, {}, QPoint(90, 140));
  ASSERT_EQ(log.calls, (std::vector<QString>{"quack", "run"}));
  EXPECT_EQ(log.runs.front().args, QStringList{"read"});

  // A new hint (or look) makes a new duck; the old one is gone from the pond at once, before the
  // event loop deletes it, so nothing that paints meanwhile shows two ducks.
  const auto ducksShown = [&] {
    int shown = 0;
    for (QWidget* child : scene.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      shown += child->size() == QSize(180, 160) && child->isVisibleTo(&scene) ? 1 : 0;
    return shown;
  };
  scene.resize(300, static_cast<int>(PondScene::sceneHeight));
  scene.setHint(std::nullopt);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(ducksShown(), 1);
  scene.setLook(Look{true});
  EXPECT_EQ(made, 3);
  EXPECT_EQ(ducksShown(), 1);

  model->setPanelOpen(false);
  EXPECT_FALSE(scene.duck()->isVisibleTo(&scene));
}

TEST_F(ScenesTest, TheSunOrMoonButtonFlipsThePanelLook) {
  kittest::TestModel model;
  PondScene day(*model, Look{false}, std::nullopt, false);
  day.resize(360, 117);
  ASSERT_NE(day.lookButton(), nullptr);
  EXPECT_EQ(day.lookButton()->geometry(), QRect(36, 10, 27, 27));  // the 9 x 9 sun at px 3
  EXPECT_EQ(day.lookButton()->toolTip(), "Switch to night");
  EXPECT_EQ(day.lookButton()->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(day.lookButton(), Qt::LeftButton);
  EXPECT_EQ(model->panelLook(), "night");

  PondScene night(*model, Look{true}, std::nullopt, false);
  EXPECT_EQ(night.lookButton()->geometry(), QRect(36, 10, 21, 21));  // the 7 x 7 moon
  EXPECT_EQ(night.lookButton()->toolTip(), "Switch to day");
  QTest::mouseClick(night.lookButton(), Qt::LeftButton);
  EXPECT_EQ(model->panelLook(), "day");

  // The sun's centre is drawn in its colour over the scene's ground.
  const QImage image = kittest::draw(day);
  EXPECT_EQ(image.pixelColor(36 + 13, 10 + 13), rgb255(246, 196, 83));
}

TEST_F(ScenesTest, AnimatedScenesTakeTheirTimeFromTheClockAndStillOnesShowTimeZero) {
  testsupport::ManualClockScope time;
  kittest::TestModel model;
  Sky moving(Look{false}, true), still(Look{false}, false);
  PondScene pondMoving(*model, Look{false}, std::nullopt, true), pondStill(*model, Look{false}, std::nullopt, false);
  for (QWidget* widget : std::initializer_list<QWidget*>{&moving, &still}) widget->resize(380, 240);
  pondMoving.resize(360, 117);
  pondStill.resize(360, 117);
  const QImage skyBefore = kittest::draw(moving), pondBefore = kittest::draw(pondMoving);
  EXPECT_EQ(skyBefore, kittest::draw(moving));  // the same moment draws the same picture
  time.clock.advance(std::chrono::seconds(10));
  EXPECT_NE(kittest::draw(moving), skyBefore);  // the clouds drifted
  time.clock.advance(std::chrono::milliseconds(700));
  EXPECT_NE(kittest::draw(pondMoving), pondBefore);  // the ripples stepped
  // Still scenes show t = 0 whatever the clock says.
  EXPECT_EQ(kittest::draw(still), sky(Look{false}, 0));
  QImage stillPond = canvas(360, 117);
  {
    QPainter painter(&stillPond);
    PondScene::draw(painter, QSizeF(360, 117), Look{false}, 0);
  }
  QImage drawnStill = kittest::draw(pondStill);
  // The sun button lies over the pond's sky corner; compare the ground and water below it.
  EXPECT_EQ(drawnStill.copy(0, 60, 360, 57), stillPond.copy(0, 60, 360, 57));
}

TEST_F(ScenesTest, RoundedShapesUseContinuousCornersWhereTheyFitAndRoundEndsOtherwise) {
  // A card corner of 16: the bend starts 1.5287 radii before the corner, not at one radius.
  const QPainterPath card = roundedPath(QRectF(0, 0, 100, 60), 16);
  EXPECT_NEAR(card.elementAt(0).x, 16 * 1.52866483, 1e-6);
  EXPECT_NEAR(card.elementAt(1).x, 100 - 16 * 1.52866483, 1e-6);
  EXPECT_EQ(card.elementAt(1).y, 0);
  EXPECT_TRUE(card.contains(QPointF(50, 0.5)));
  EXPECT_FALSE(card.contains(QPointF(1, 1)));
  EXPECT_TRUE(card.contains(QPointF(8, 8)));  // near the diagonal it is as full as a circular corner
  // The curve is symmetric about the corner's diagonal: the top-right bend mirrors onto the right edge.
  const QRectF bounds = card.boundingRect();
  EXPECT_NEAR(bounds.width(), 100, 1e-6);
  EXPECT_NEAR(bounds.height(), 60, 1e-6);
  // A capsule (radius half the height) keeps round ends.
  const QPainterPath capsule = capsulePath(QRectF(0, 0, 44, 26));
  QPainterPath circular;
  circular.addRoundedRect(QRectF(0, 0, 44, 26), 13, 13);
  for (const QPointF p : {QPointF(2, 13), QPointF(1, 5), QPointF(4, 4), QPointF(22, 0.5), QPointF(42, 20)})
    EXPECT_EQ(capsule.contains(p), circular.contains(p)) << p.x() << "," << p.y();
}

TEST_F(ScenesTest, ANewLookFadesInOverHalfASecond) {
  testsupport::ManualClockScope time;
  kittest::TestModel model;
  PondScene pond(*model, Look{false}, std::nullopt, false);
  Sky sky(Look{false}, false);
  pond.resize(360, 117);
  sky.resize(380, 240);
  const QColor dayWater = Look{false}.water(), nightWater = Look{true}.water();
  const QColor dayTop = Look{false}.sky().front(), nightTop = Look{true}.sky().front();

  setAnimations(true);
  pond.setLook(Look{true});
  sky.setLook(Look{true});
  EXPECT_EQ(pond.lookButton()->toolTip(), "Switch to day");  // the button follows at once
  EXPECT_TRUE(near(kittest::draw(pond).pixelColor(150, 100), dayWater, 1));
  time.clock.advance(std::chrono::milliseconds(250));  // halfway: eased in and out, half shown
  EXPECT_NEAR(pond.lookFade().progress(), 0.5, 1e-9);
  const QColor half = kittest::draw(pond).pixelColor(150, 100);
  EXPECT_NEAR(half.red(), (dayWater.red() + nightWater.red()) / 2.0, 2) << describe(half);
  EXPECT_NEAR(half.blue(), (dayWater.blue() + nightWater.blue()) / 2.0, 2) << describe(half);
  const QColor skyHalf = kittest::draw(sky).pixelColor(100, 0);
  EXPECT_NEAR(skyHalf.green(), (dayTop.green() + nightTop.green()) / 2.0, 3) << describe(skyHalf);
  time.clock.advance(std::chrono::milliseconds(100));
  EXPECT_GT(pond.lookFade().progress(), 0.5);
  time.clock.advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(near(kittest::draw(pond).pixelColor(150, 100), nightWater, 1));
  EXPECT_TRUE(near(kittest::draw(sky).pixelColor(100, 0), nightTop, 1));

  // With animations off the new look shows at once.
  setAnimations(false);
  pond.setLook(Look{false});
  EXPECT_TRUE(near(kittest::draw(pond).pixelColor(150, 100), dayWater, 1));
}

TEST_F(ScenesTest, TheTrianglePointsRight) {
  const QPainterPath path = trianglePath(QRectF(10, 20, 30, 40));
  ASSERT_GE(path.elementCount(), 3);
  EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(10, 20));
  EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(40, 40));
  EXPECT_EQ(QPointF(path.elementAt(2)), QPointF(10, 60));
  EXPECT_TRUE(path.contains(QPointF(12, 40)));
  EXPECT_FALSE(path.contains(QPointF(38, 22)));
}
