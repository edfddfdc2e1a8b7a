// The pond look's palette in both forms, the brand colours, the night water of the sprites, the
// display typeface and the "FREE" badge.

#include "app/ui/Look.hpp"

#include <gtest/gtest.h>

#include <QFontInfo>

#include "shared/duck/Duck.hpp"
#include "tests/app/ui/KitTestSupport.hpp"

using namespace corvane::ui;
using kittest::describe;
using kittest::near;

namespace {

struct Rgb {
  int r, g, b;
  double opacity = 1.0;
};

void expectColour(const QColor& actual, Rgb expected, const char* name) {
  EXPECT_EQ(actual.red(), expected.r) << name;
  EXPECT_EQ(actual.green(), expected.g) << name;
  EXPECT_EQ(actual.blue(), expected.b) << name;
  EXPECT_NEAR(actual.alphaF(), expected.opacity, 0.002) << name;
}

}  // namespace

TEST(LookTest, EveryMemberInBothLooks) {
  struct Row {
    const char* name;
    QColor (Look::*member)() const;
    Rgb day, night;
  };
  const Row rows[] = {
      {"ink", &Look::ink, {35, 32, 28}, {251, 244, 230}},
      {"muted", &Look::muted, {93, 86, 76}, {251, 244, 230, 0.68}},
      {"paper", &Look::paper, {255, 253, 248}, {25, 33, 63}},
      {"onInk", &Look::onInk, {255, 255, 255}, {20, 26, 46}},
      {"edge", &Look::edge, {16, 14, 12}, {165, 156, 136}},
      {"water", &Look::water, {97, 161, 219}, {38, 70, 112}},
      {"foam", &Look::foam, {191, 229, 255}, {86, 124, 172}},
      {"ripple", &Look::ripple, {144, 195, 237}, {62, 97, 144}},
      {"grass", &Look::grass, {140, 197, 106}, {36, 63, 59}},
      {"grassDark", &Look::grassDark, {106, 168, 74}, {26, 47, 45}},
      {"reed", &Look::reed, {154, 106, 68}, {74, 58, 51}},
  };
  const Look day{false}, night{true};
  for (const Row& row : rows) {
    expectColour((day.*row.member)(), row.day, row.name);
    expectColour((night.*row.member)(), row.night, row.name);
  }
  // The light onInk is the plain white, not the light paper; the light water is the brand blue.
  EXPECT_NE(day.onInk(), day.paper());
  EXPECT_EQ(day.water(), pondBlue());
  // Muted is the night ink made translucent at night, and fully opaque by day.
  EXPECT_EQ(night.muted().rgb(), night.ink().rgb());
  EXPECT_EQ(day.muted().alphaF(), 1.0f);
}

TEST(LookTest, SkyStopsTopFirst) {
  const QList<QColor> day = Look{false}.sky(), night = Look{true}.sky();
  ASSERT_EQ(day.size(), 3);
  ASSERT_EQ(night.size(), 2);
  expectColour(day[0], {169, 220, 240}, "day top");
  expectColour(day[1], {216, 239, 245}, "day middle");
  expectColour(day[2], {243, 240, 221}, "day bottom");
  expectColour(night[0], {20, 26, 46}, "night top");
  expectColour(night[1], {34, 48, 90}, "night bottom");
}

TEST(LookTest, BrandColoursAndHexadecimalColours) {
  expectColour(voiceOrange(), {255, 140, 61}, "voiceOrange");
  expectColour(pondBlue(), {97, 161, 219}, "pondBlue");
  expectColour(freeGreen(), {47, 158, 91}, "freeGreen");
  EXPECT_EQ(hex(0xFF8C3D), voiceOrange());
  // Bits above 23 are ignored; the opacity is taken as given.
  EXPECT_EQ(hex(0xAB61A1DB), pondBlue());
  expectColour(hex(0x2F9E5B, 0.5), {47, 158, 91, 0.5}, "half green");
}

TEST(LookTest, NightSpritesChangeOnlyTheWaterLetters) {
  const auto& palette = corvane::duck::quibPalette();
  EXPECT_EQ(Look{false}.sprites(), palette);
  const SpritePalette night = Look{true}.sprites();
  ASSERT_EQ(night.size(), palette.size());
  std::string changed;
  for (const auto& [letter, colour] : palette) {
    ASSERT_EQ(night.count(letter), 1u) << letter;
    if (night.at(letter) != colour) changed += letter;
  }
  EXPECT_EQ(changed, "Bbw");
  ASSERT_EQ(nightWater().size(), 3u);
  expectColour(nightWater().at('B'), {38, 70, 112}, "B");
  expectColour(nightWater().at('b'), {86, 124, 172}, "b");
  expectColour(nightWater().at('w'), {62, 97, 144}, "w");
  EXPECT_EQ(night.at('B'), Look{true}.water());
  EXPECT_EQ(night.at('b'), Look{true}.foam());
  EXPECT_EQ(night.at('w'), Look{true}.ripple());
}

TEST(LookTest, TheDisplayFaceIsRegisteredFromItsFileAndAMissingFileIsSilent) {
  kittest::ensureApp();
  EXPECT_FALSE(registerDisplayFont("/nonexistent/Caprasimo-Regular.ttf"));
  // Unregistered, the name finds no face: the platform's substitute stands in.
  EXPECT_NE(QFontInfo(displayFont(24)).family(), QStringLiteral("Caprasimo"));
  ASSERT_TRUE(registerDisplayFont(bundledDisplayFont));
  const QFont face = displayFont(24);
  EXPECT_EQ(QFontInfo(face).family(), QStringLiteral("Caprasimo"));
  EXPECT_EQ(QFontInfo(face).pixelSize(), 24);
  EXPECT_FALSE(registerDisplayFont("/nonexistent/other.ttf"));
  EXPECT_EQ(QFontInfo(displayFont(38)).family(), QStringLiteral("Caprasimo"));  // a failure keeps the face
}

TEST(LookTest, TheFreeBadgeIsAGreenCapsuleWithWhiteText) {
  kittest::ensureApp();
  FreeBadge badge;
  badge.resize(badge.sizeHint());
  const QImage image = kittest::draw(badge, 2);
  const int w = image.width(), h = image.height();
  // 6 points of padding each side and 2 above and below the text.
  EXPECT_GT(badge.width(), 12);
  EXPECT_GE(badge.height(), 14);
  // Corners outside the capsule are empty; the padding beside the text is green.
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(image.pixelColor(w - 1, h - 1).alpha(), 0);
  EXPECT_TRUE(near(image.pixelColor(w / 2, 3), freeGreen())) << describe(image.pixelColor(w / 2, 3));
  EXPECT_TRUE(near(image.pixelColor(4, h / 2), freeGreen())) << describe(image.pixelColor(4, h / 2));  // left padding
  // The text is white.
  int white = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (near(image.pixelColor(x, y), Qt::white, 10)) ++white;
  EXPECT_GT(white, 20);
}
