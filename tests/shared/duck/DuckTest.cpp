/*
 * Checks the pixel ducks from their raw letter grids up to the painted images. The first test
 * fixes the sizes and letters of the sprites, and later tests then use those sprites as expected
 * values. Grids come from duckGrid, which gets a duck, a mood and a time as plain numbers, so no
 * test waits for a clock. The image tests map each cell of petHead's or drawGrid's result back to
 * its letter and look that letter up in quibPalette. The tests share one piece of changeable
 * state, grindOn, which must be off except where a GrindScope is alive.
 */
#include "shared/duck/Duck.hpp"

#include <gtest/gtest.h>

#include <QPainter>

#include <set>

#include "shared/duck/StateFolder.hpp"

using namespace corvane::duck;

namespace {

// Collects the distinct letters of a grid. The dot is left out because it marks an empty cell, so
// a grid of dots gives an empty set.
std::set<char> lettersOf(const Grid& grid) {
  std::set<char> letters;
  for (const auto& row : grid)
    for (char cell : row)
      if (cell != '.') letters.insert(cell);
  return letters;
}

std::set<char> setOf(const std::string& letters) { return {letters.begin(), letters.end()}; }

// Holds grindOn for one block, so that a test leaving early through an ASSERT still clears it for
// the next one. The destructor sets false rather than the former value, so an inner scope would
// also end the effect of an outer one.
struct GrindScope {
  explicit GrindScope(bool on) { grindOn = on; }
  ~GrindScope() { grindOn = false; }
};

}  // namespace

TEST(DuckTest, EveryFrameHasItsSizeLettersAndWater) {
  struct Frame {
    const char* name;
    // A reference, so the table checks the shared sprites themselves and not copies.
    const Sprite& rows;
    std::size_t width, height;
    const char* letters;
  };
  const Frame frames[] = {
      {"rubberSleep", rubberSleep, 60, 42, "BbFKkmPwYy"},        {"rubberIdle", rubberIdle, 60, 42, "BbEFKkmPSwYy"},
      {"rubberLook", rubberLook, 60, 42, "BbEFKkmPSwYy"},        {"rubberSwim", rubberSwim, 60, 42, "BbEFfKkmPSwYy"},
      {"rubberQuack", rubberQuack, 60, 42, "BbEFfKkMPSwYy"},     {"rubberDive", rubberDive, 60, 42, "BbFKkwYy"},
      {"rubberDive2", rubberDive2, 60, 42, "BbFKkwYy"},          {"whiteSleep", whiteSleep, 60, 42, "BbFKkLlmPw"},
      {"whiteIdle", whiteIdle, 60, 42, "BbEFKkLlmPSw"},          {"whiteLook", whiteLook, 60, 42, "BbEFKkLlmPSw"},
      {"whiteSwim", whiteSwim, 60, 42, "BbEFfKkLlmPSw"},         {"whiteQuack", whiteQuack, 60, 42, "BbEFfKkLlMPSTw"},
      {"whiteDive", whiteDive, 60, 42, "BbFKkLlw"},              {"whiteDive2", whiteDive2, 60, 42, "BbFKkLlw"},
      {"mallardSleep", mallardSleep, 60, 42, "ABbGgKkLmNPRVw"},  {"mallardIdle", mallardIdle, 60, 42, "ABbEGgKkLmNPRSVw"},
      {"mallardLook", mallardLook, 60, 42, "ABbEGgKkLmNPRSVw"},  {"mallardSwim", mallardSwim, 60, 42, "ABbEfGgKkLmNPRSVw"},
      {"mallardQuack", mallardQuack, 60, 42, "ABbEfGgKkLMNPRSTVw"}, {"mallardDive", mallardDive, 60, 42, "BbFGgKkVw"},
      {"mallardDive2", mallardDive2, 60, 42, "BbFGgKkVw"},       {"corvaneSleep", corvaneSleep, 48, 19, "BCGHhKLQw"},
      {"corvaneIdle", corvaneIdle, 48, 19, "BCEGHhKLQw"},        {"corvaneQuack", corvaneQuack, 48, 19, "BCEFGHhKLQw"},
      {"corvaneDive", corvaneDive, 48, 19, "BbCFGKw"},           {"corvaneDive2", corvaneDive2, 48, 19, "BbCFGKw"},
      {"corvaneIcon", corvaneIcon, 24, 12, "CEGHhKLQ"},          {"corvaneIconQuack", corvaneIconQuack, 24, 12, "CEGHhKLQ"},
      {"corvaneHead", corvaneHead, 16, 9, "EHhKLQ"},             {"corvaneHeadQuack", corvaneHeadQuack, 16, 9, "EFHhKLQ"},
  };
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.name);
    // ASSERT rather than EXPECT: the fixed row indexes below would read past the end of a shorter
    // grid.
    ASSERT_EQ(frame.rows.size(), frame.height);
    for (const auto& row : frame.rows) EXPECT_EQ(row.size(), frame.width);
    // Comparing whole sets fails on a missing letter as well as on a stray one.
    EXPECT_EQ(lettersOf(frame.rows), setOf(frame.letters));
    // X is the letter the sweatband is painted with, so a sprite that already held it would blur
    // the grind tests.
    for (const auto& row : frame.rows) EXPECT_EQ(row.find('X'), std::string::npos);
    // The height picks the layout: 42 and 19 rows are frames with water, while the 12-row icons
    // and 9-row heads have none and skip both branches.
    if (frame.height == 42) {
      EXPECT_NE(frame.rows[36].find('w'), std::string::npos);
      for (int row : {37, 38, 39, 40}) EXPECT_NE(frame.rows[row].find('B'), std::string::npos);
      EXPECT_EQ(frame.rows[41], std::string(60, '.'));
      // Above row 36 there is neither w nor B, so crops that end higher up show only the duck.
      for (int row = 0; row < 36; ++row) EXPECT_EQ(frame.rows[row].find_first_of("wB"), std::string::npos) << row;
    } else if (frame.height == 19) {
      EXPECT_EQ(frame.rows[16].find_first_not_of(".w"), std::string::npos);
      EXPECT_NE(frame.rows[16].find('w'), std::string::npos);
    }
  }
  // The given frames, row for row where the text fixes them.
  EXPECT_EQ(corvaneIdle[3], "...KQQQHHEHHHLh.................................");
  EXPECT_EQ(corvaneIdle[16], std::string(4, '.') + std::string(43, 'w') + ".");
  EXPECT_EQ(corvaneIdle[18], std::string(6, '.') + std::string(39, 'B') + "...");
  // The open bill changes only the head block: the first seven rows match the quacking head in
  // columns 0 to 15, and from row 7 down the frame equals the idle one.
  for (int row = 0; row < 7; ++row) EXPECT_EQ(corvaneQuack[row].substr(0, 16), corvaneHeadQuack[row]);
  for (int row = 7; row < 19; ++row) EXPECT_EQ(corvaneQuack[row], corvaneIdle[row]);
  for (int row = 0; row < 9; ++row) EXPECT_EQ(corvaneIdle[row].substr(0, 16), corvaneHead[row]);
  EXPECT_EQ(corvaneIconQuack[1], "QQQHHHHH................");
  EXPECT_EQ(corvaneIconQuack[3], ".QQHHHLh................");
  EXPECT_EQ(corvaneIconQuack[4], corvaneIcon[4]);
}

TEST(DuckTest, KindsAndTheirFallback) {
  EXPECT_EQ(ducks().size(), 4u);
  // Addresses are compared, so an unknown name must yield the stored corvane entry itself, not an
  // equal copy. "Rubber" shows that names are case-sensitive.
  for (const char* kind : {"nope", "", "Rubber"}) EXPECT_EQ(&petDuck(kind), &ducks().at("corvane")) << kind;
  EXPECT_EQ(petDuck("rubber").head, 'Y');
  EXPECT_EQ(petDuck("white").head, 'L');
  EXPECT_EQ(petDuck("mallard").head, 'N');
  EXPECT_EQ(petDuck("corvane").px, 3);
  EXPECT_EQ(petDuck("mallard").px, 2);
  EXPECT_TRUE(petDuck("corvane").icon.has_value());
  for (const char* kind : {"rubber", "white", "mallard"}) EXPECT_FALSE(petDuck(kind).iconQuack.has_value());
  // This kind shows its idle frame for look and swim too.
  EXPECT_EQ(petDuck("corvane").look, corvaneIdle);
  EXPECT_EQ(petDuck("corvane").swim, corvaneIdle);
  EXPECT_EQ(quibPalette().size(), 28u);
  // QColor keeps alpha as an integer, so 0.45 does not come back exactly.
  EXPECT_NEAR(quibPalette().at('k').alphaF(), 0.45, 1e-3);
  EXPECT_EQ(quibPalette().at('H'), QColor::fromRgbF(0.48f, 0.32f, 0.25f));
}

// Talking flips the bill six times a second: at 0.2 s, 0.2 x 6 = 1.2 gives the odd step 1 and the
// swim frame, while step 0 is even and quacks. An unknown mood such as "Talking" falls back to
// idle.
TEST(DuckTest, FrameChoiceFollowsMoodAndTime) {
  const Duck& rubber = petDuck("rubber");
  struct Case {
    const char* mood;
    double t;
    bool look;
    const Sprite& expected;
  };
  const Case cases[] = {
      {"talking", 0.0, false, rubberQuack}, {"talking", 0.2, false, rubberSwim}, {"thinking", 0.5, false, rubberDive2},
      {"thinking", 0.1, false, rubberDive}, {"sleepy", 1.0, false, rubberSleep}, {"quack", 1.0, false, rubberQuack},
      {"idle", 1.0, false, rubberIdle},     {"idle", 1.0, true, rubberLook},     {"Talking", 1.0, false, rubberIdle},
  };
  for (const Case& c : cases) EXPECT_EQ(duckGrid(rubber, c.mood, c.t, c.look), c.expected) << c.mood << " " << c.t;
}

// 8.45 s lies inside a blink and 4.0 s outside one. Talking and sleepy return their frames
// untouched even at 8.45 s.
TEST(DuckTest, BlinkingClosesEyesExceptWhenSleepyOrTalking) {
  for (const char* kind : {"corvane", "rubber", "white", "mallard"}) {
    SCOPED_TRACE(kind);
    const Duck& duck = petDuck(kind);
    const auto blink = lettersOf(duckGrid(duck, "idle", 8.45));
    EXPECT_FALSE(blink.count('E') || blink.count('S'));
    EXPECT_TRUE(lettersOf(duckGrid(duck, "idle", 4.0)).count('E'));
    // Same grid as the frame with eyes painted over in the head letter.
    Grid closed = duck.idle;
    for (auto& row : closed)
      for (char& cell : row)
        if (cell == 'E' || cell == 'S') cell = duck.head;
    EXPECT_EQ(duckGrid(duck, "idle", 8.45), closed);
    EXPECT_EQ(duckGrid(duck, "talking", 8.45), duck.quack);  // 8.45 x 6 = 50.7: n even, bill open
  }
  EXPECT_EQ(duckGrid(petDuck("rubber"), "sleepy", 8.45), rubberSleep);
}

TEST(DuckTest, SweatbandInGrindModeOnly) {
  const Duck& rubber = petDuck("rubber");
  // Must run before the GrindScope below, while grindOn is still false.
  EXPECT_EQ(sweatband(rubberIdle, 'Y', 2), rubberIdle);  // grind off
  GrindScope grind(true);
  const Grid banded = duckGrid(rubber, "idle", 1.0);
  // Finds the first row with the head letter. The loop has no bound and relies on rubberIdle
  // containing a Y, which the letter table above checks.
  const auto top = [&] {
    for (std::size_t row = 0;; ++row)
      if (rubberIdle[row].find('Y') != std::string::npos) return row;
  }();
  for (std::size_t row = 0; row < banded.size(); ++row) {
    for (std::size_t column = 0; column < 60; ++column) {
      const char before = rubberIdle[row][column], after = banded[row][column];
      if (row == top + 1 || row == top + 2) {
        // Other cells of the two band rows are not judged here, since the band's loose end may
        // fill some of them; the next loop covers those.
        if (before == 'Y') {
          EXPECT_EQ(after, 'X') << row << "," << column;
        }
      } else {
        EXPECT_EQ(after, before) << row << "," << column;
      }
    }
  }
  // The band runs two cells past the rightmost head cell, but only into empty cells: a dot becomes
  // X and any other letter stays.
  for (std::size_t row : {top + 1, top + 2}) {
    const auto rightmostBand = rubberIdle[row].find_last_of('Y');
    for (std::size_t step : {1u, 2u}) {
      const char before = rubberIdle[row][rightmostBand + step];
      EXPECT_EQ(banded[row][rightmostBand + step], before == '.' ? 'X' : before);
    }
  }
  // The corvane kind wears a one-row band: the row below the top of its head.
  const Grid corvane = duckGrid(petDuck("corvane"), "idle", 1.0);
  EXPECT_EQ(corvane[0], corvaneIdle[0]);
  EXPECT_EQ(corvane[1], "........XXXXXXXX................................");
  EXPECT_EQ(corvane[2], corvaneIdle[2]);
  // No head letter: nothing changes.
  EXPECT_EQ(sweatband(rubberDive, 'N', 2), rubberDive);
}

TEST(DuckTest, LoadingDotsBobBesideTheHead) {
  const Duck& corvane = petDuck("corvane");
  for (double t : {0.0, 0.4, 0.7}) {
    SCOPED_TRACE(t);
    const Grid grid = duckGrid(corvane, "loading", t + 1.0);  // + 1 s: away from the blink
    // The raised dot moves on three times a second. The times 1.0, 1.4 and 1.7 give 3, 4.2 and
    // 5.1, hence p = 0, 1 and 2, so each dot is seen raised once.
    const int p = static_cast<int>((t + 1.0) * 3) % 3;
    for (int dot = 0; dot < 3; ++dot) {
      const int firstRow = dot == p ? 3 : 4;
      // Each dot is two cells wide and starts five columns after the one before: 19-20, 24-25 and
      // 29-30.
      for (int column : {19 + 5 * dot, 20 + 5 * dot}) {
        EXPECT_EQ(grid[firstRow][column], 'S');
        EXPECT_EQ(grid[firstRow + 1][column], 'S');
        // A dot is two rows high, so one of rows 3 to 5 stays empty: row 5 under the raised dot,
        // row 3 above a resting one.
        EXPECT_EQ(grid[dot == p ? 5 : 3][column], '.');
      }
    }
    EXPECT_EQ(lettersOf({grid.begin() + 6, grid.end()}), lettersOf({corvaneIdle.begin() + 6, corvaneIdle.end()}));
  }
  // Too narrow for dots on the right: they go left of the head, cut off outside the grid.
  const Grid narrow = loadingDots({"......................YY", "......................YY", "......................YY",
                                   "........................", "........................", "........................"},
                                  'Y', 0.0);
  // maxC 23, minC 22: x0 = 4; dot 0 raised (rows 3-4), dots 1 and 2 at rows 4-5.
  EXPECT_EQ(narrow[3], "....SS..................");
  // Row 4 belongs to raised and resting dots alike, so all three show in it.
  EXPECT_EQ(narrow[4], "....SS...SS...SS........");
  EXPECT_EQ(narrow[5], ".........SS...SS........");
  EXPECT_EQ(loadingDots(rubberDive, 'N', 0.0), rubberDive);
}

TEST(DuckTest, HeadImagesOfTheCorvaneKind) {
  struct Case {
    const char* mood;
    double t;
    const Sprite& expected;
  };
  const Case cases[] = {{"talking", 0.0, corvaneHeadQuack}, {"talking", 0.2, corvaneHead}, {"idle", 1.0, corvaneHead}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mood);
    const QImage image = petHead("corvane", c.mood, c.t, 3.5);
    ASSERT_EQ(image.size(), QSize(56, 32));  // 16 x 3.5 by 9 x 3.5, rounded up
    for (int row = 0; row < 9; ++row) {
      for (int column = 0; column < 16; ++column) {
        // Cells are 3.5 pixels wide, so their borders can fall inside a pixel. The offset picks
        // one wholly within the cell: column 1 covers 3.5 to 7 and is read at pixel 5.
        const QColor pixel = image.pixelColor(static_cast<int>(column * 3.5 + 1.5), static_cast<int>(row * 3.5 + 1.5));
        const char letter = c.expected[row][column];
        if (letter == '.') {
          EXPECT_EQ(pixel.alpha(), 0) << row << "," << column;
        } else {
          EXPECT_EQ(pixel.rgb(), quibPalette().at(letter).rgb()) << row << "," << column;
        }
      }
    }
  }
  // Blink: the eye takes the head colour.
  const QImage blink = petHead("corvane", "idle", 8.45, 1);
  // Column 9 of row 3 is the E in the idle row spelled out in the first test; at scale 1 a cell is
  // one pixel.
  EXPECT_EQ(blink.pixelColor(9, 3).rgb(), quibPalette().at('H').rgb());
  // Template image: the icon frame, eye left empty, everything else black.
  const QImage mono = petHead("corvane", "idle", 1.0, 2, true);
  EXPECT_EQ(mono.size(), QSize(48, 24));
  EXPECT_EQ(mono.pixelColor(9, 5).alpha(), 0);     // "E" at row 2, column 4
  EXPECT_EQ(mono.pixelColor(1, 5), QColor(Qt::black));  // "Q"
  // Grind: the band on the head, never on the template.
  GrindScope grind(true);
  const QImage banded = petHead("corvane", "idle", 1.0, 1);
  EXPECT_EQ(banded.pixelColor(8, 1).rgb(), quibPalette().at('X').rgb());
  // (the band would have filled the empty pixel right of the icon's second row)
  EXPECT_EQ(petHead("corvane", "idle", 1.0, 2, true).pixelColor(17, 3).alpha(), 0);
}

TEST(DuckTest, HeadImagesOfOtherKindsCropTheirFrames) {
  const QImage colour = petHead("mallard", "talking", 0.0, 1.5, false, 2.0);
  EXPECT_EQ(colour.size(), QSize(84, 72));  // 28 x 24 cells of 1.5 points at 2 pixels a point
  EXPECT_EQ(colour.devicePixelRatio(), 2.0);
  const QImage plain = petHead("mallard", "talking", 0.0, 1.0);
  ASSERT_EQ(plain.size(), QSize(28, 24));
  for (int row = 0; row < 24; ++row) {
    for (int column = 0; column < 28; ++column) {
      // The mallard crop starts at column 3 and row 0, so pixel column 0 shows grid column 3.
      const char letter = mallardQuack[row][column + 3];
      const QColor pixel = plain.pixelColor(column, row);
      if (letter == '.') {
        EXPECT_EQ(pixel.alpha(), 0);
      } else {
        EXPECT_EQ(pixel.rgba(), quibPalette().at(letter).rgba()) << row << "," << column;
      }
    }
  }
  const QImage mono = petHead("rubber", "idle", 1.0, 1.0, true);
  ASSERT_EQ(mono.size(), QSize(45, 30));
  for (int row = 0; row < 30; ++row) {
    for (int column = 0; column < 45; ++column) {
      // The rubber crop starts at column 4 and row 5 and ends at row 34, just above the water.
      const char letter = rubberIdle[row + 5][column + 4];
      const QColor pixel = mono.pixelColor(column, row);
      // These letters are left transparent in the template; the others turn black, with y at 0.6
      // opacity.
      if (std::string(".KkESMmBbw").find(letter) != std::string::npos) {
        EXPECT_EQ(pixel.alpha(), 0) << row << "," << column;
      } else {
        EXPECT_EQ(pixel.red() + pixel.green() + pixel.blue(), 0);
        EXPECT_NEAR(pixel.alphaF(), letter == 'y' ? 0.6 : 1.0, 0.01) << row << "," << column;
      }
    }
  }
}

TEST(DuckTest, DrawGridPaintsPaletteLettersOnly) {
  QImage image(4, 2, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, so the transparency check below needs this fill.
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    // At 2 pixels a cell, K covers columns 0-1 and Z columns 2-3. The second row would start at y
    // = 2, below this 2-pixel-high image, so it is clipped.
    drawGrid(painter, {"KZ", ".B"}, quibPalette(), 2, QPointF(0, 0));
  }
  EXPECT_EQ(image.pixelColor(1, 1).rgb(), quibPalette().at('K').rgb());
  EXPECT_EQ(image.pixelColor(2, 0).alpha(), 0);  // "Z" is not a palette letter
  EXPECT_EQ(image.pixelColor(0, 1).rgb(), quibPalette().at('K').rgb());
}
