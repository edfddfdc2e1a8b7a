// Pokes: quacks, parties, the shake and the droplets of a party.
#include <gtest/gtest.h>

#include <QObject>

#include <cmath>

#include "app/tour/Pokes.hpp"
#include "tests/app/tour/TourTestSupport.hpp"

using namespace corvane::tour;

namespace {

struct PokeCase {
  std::vector<double> clicks;
  int quacks;   // quacks still showing right after the last click (each lasts 0.7 s)
  int parties;  // party count right after the last click
  std::size_t taps;
};

TEST(PokesTest, ThreeClicksWithinATwelfthOfTenSecondsMakeAParty) {
  kittest::ensureApp();
  const std::vector<PokeCase> cases = {
      {{0, 0.6, 1.1}, 1, 1, 0},       // the third finds two taps younger than 1.2 s
      {{0, 1.0, 2.1}, 1, 0, 2},       // the first is 2.1 s old at the third: only a quack
      {{0, 0.1, 0.2, 0.3}, 3, 1, 1},  // the fourth after a party is a new quack
      {{0, 1.2}, 1, 0, 1},            // exactly 1.2 s old is dropped
  };
  for (const auto& c : cases) {
    tourtest::ManualTime time(0);  // whole steps from 0 keep the 1.2 s boundary exact
    tourtest::SoundLog sounds;
    QObject owner;
    Pokes pokes;
    int writes = 0;
    double last = 0;
    for (const double click : c.clicks) {
      time.advance(click - last);
      last = click;
      poke(&owner, pokes, time.seconds(), [&] { ++writes; });
    }
    EXPECT_EQ(pokes.party, c.parties) << "clicks ending at " << c.clicks.back();
    EXPECT_EQ(pokes.quack, c.quacks) << "clicks ending at " << c.clicks.back();
    EXPECT_EQ(pokes.taps.size(), c.taps);
    if (c.parties > 0) {
      EXPECT_NE(std::find(sounds.played.begin(), sounds.played.end(), Sound::grind), sounds.played.end());
      EXPECT_DOUBLE_EQ(pokes.partyAt, c.clicks[2]);
    }
    EXPECT_EQ(sounds.played.size(), c.clicks.size()) << "every click restarts a sound";
    time.advance(2);
    EXPECT_EQ(pokes.quack, 0);
    EXPECT_EQ(pokes.party, 0);
    EXPECT_GE(writes, static_cast<int>(c.clicks.size()));
  }
}

TEST(PokesTest, OverlappingReactionsLastUntilTheLastOnesDelay) {
  kittest::ensureApp();
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  QObject owner;
  Pokes pokes;
  poke(&owner, pokes, time.seconds(), {});
  time.advance(0.5);
  poke(&owner, pokes, time.seconds(), {});
  EXPECT_EQ(pokes.quack, 2);
  time.advance(0.25);
  EXPECT_EQ(pokes.quack, 1);
  time.advance(0.5);
  EXPECT_EQ(pokes.quack, 0);
  EXPECT_EQ(sounds.played, (std::vector<Sound>{Sound::quack, Sound::quack}));
}

TEST(PokesTest, ADuckGoneBeforeItsReactionEndsIsLeftAlone) {
  kittest::ensureApp();
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  auto* owner = new QObject;
  auto pokes = std::make_unique<Pokes>();
  poke(owner, *pokes, time.seconds(), {});
  delete owner;
  pokes.reset();
  time.advance(1);  // the decrement must not touch the freed state
  EXPECT_EQ(time.pending(), 0u);
}

TEST(PokesTest, ShakeFollowsThePartysClock) {
  Pokes pokes;
  pokes.partyAt = 0;
  const double cell = 4.5;  // half cell = 2
  struct Row {
    double e, dx, lift, s;
  };
  const std::vector<Row> rows = {
      {-0.01, 0, 0, -1}, {0, 0, 2, 0},      {0.05, 0, 2, 0.05}, {0.1, 0, 2, 0.1},
      {0.11, -2, 2, 0.11},  // floor(28 x 0.11) = 3, odd
      {0.15, 2, 2, 0.15},   // floor(4.2) = 4, even
      {0.6, 0, 2, 0.6},  {0.7, 0, 2, 0.7},   {0.75, 0, 0, 0.75}, {0.9, 0, 0, -1},
  };
  for (const auto& row : rows) {
    const Shake got = shake(pokes, row.e, cell);
    EXPECT_DOUBLE_EQ(got.dx, row.dx) << "e = " << row.e;
    EXPECT_DOUBLE_EQ(got.lift, row.lift) << "e = " << row.e;
    EXPECT_NEAR(got.s, row.s, 1e-9) << "e = " << row.e;
  }
  EXPECT_DOUBLE_EQ(shake(Pokes{}, 10, cell).s, -1) << "no party yet";
  EXPECT_DOUBLE_EQ(halfCell(3.75), 1.5);
  EXPECT_DOUBLE_EQ(halfCell(7), 3.5);
}

TEST(PokesTest, DropletsSnapToTheGridAndFade) {
  // Droplet 0 starts at 0.12 s and lives 0.55 s: ages 0 and 0.55 are not drawn.
  // Droplet 0 (v = -50, m = 135) is the first one drawn whenever its age is inside its life.
  auto dropletZero = [](double s) {
    const auto all = dropletsAt(s, 100, 50, 3);
    const double o = s - 0.12;
    const QPointF expected(3 * std::round((100 - 50 * o) / 3), 3 * std::round((50 + 560 * o * o - 135 * o) / 3));
    if (all.empty() || all.front().square.topLeft() != expected) return std::optional<Droplet>();
    return std::optional<Droplet>(all.front());
  };
  EXPECT_FALSE(dropletZero(0.12).has_value());
  EXPECT_FALSE(dropletZero(0.67).has_value());
  const auto young = dropletZero(0.3);
  ASSERT_TRUE(young.has_value());
  EXPECT_DOUBLE_EQ(young->opacity, 1);
  EXPECT_EQ(young->square.size(), QSizeF(3, 3));
  const auto old = dropletZero(0.12 + 0.49);
  ASSERT_TRUE(old.has_value());
  EXPECT_NEAR(old->opacity, 0.06 / 0.13, 1e-9);
  for (const auto& d : dropletsAt(0.4, 101, 47, 3)) {
    EXPECT_DOUBLE_EQ(std::fmod(d.square.x(), 3), 0);
    EXPECT_DOUBLE_EQ(std::fmod(d.square.y(), 3), 0);
  }
  EXPECT_TRUE(dropletsAt(0.12, 0, 0, 3).empty()) << "nothing before the first droplet leaves";
  EXPECT_TRUE(dropletsAt(0.87, 0, 0, 3).empty()) << "the last droplet lives until 0.87 s";
  EXPECT_FALSE(dropletsAt(0.86, 0, 0, 3).empty());
  EXPECT_EQ(dropletsAt(0.4, 0, 0, 3).size(), 10u);
}

}  // namespace
