// The island's media-player position: the player's byte offset as elapsed time, and which changes
// of it are jumps that clients must hear of (the Seeked signal) rather than playing on.

#include "island/MediaControls.hpp"

#include <gtest/gtest.h>

using namespace corvane::island;
using namespace std::chrono_literals;

TEST(MediaControlsTest, PlayedTimeIsTheByteOffsetAt48000BytesASecond) {
  struct Case {
    const char* playpos;
    std::optional<qlonglong> micros;
  };
  const Case cases[] = {
      {"240000", 5'000'000},
      {"270250", 5'630'208},  // 5.630208333 s, rounded to the microsecond
      {"0", 0},
      {"1", 21},
      {"-96000", 0},  // no time before the reply's start
      {"172800000", 3'600'000'000},
      {"99999999999999999999999", 1'000'000'000'000'000},  // held within range
      {"", std::nullopt},
      {"12x", std::nullopt},
      {"nan", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playpos);
    EXPECT_EQ(playedMicroseconds(QString::fromLatin1(c.playpos)), c.micros);
  }
}

TEST(MediaControlsTest, OnlyAMoveBackOrAheadOfTheFastestSpeedIsAJump) {
  struct Case {
    qlonglong before, after;
    std::chrono::nanoseconds elapsed;
    bool jumped;
    const char* what;
  };
  const Case cases[] = {
      {5'000'000, 5'100'000, 100ms, false, "playing on at speed 1"},
      {5'000'000, 5'300'000, 100ms, false, "playing on at speed 3"},
      {5'000'000, 5'000'000, 100ms, false, "waiting for late audio"},
      {5'000'000, 5'900'000, 300ms, false, "a late tick at speed 2"},
      {5'000'000, 6'100'000, 100ms, true, "seek 1 s ahead"},
      {5'000'000, 5'560'000, 100ms, true, "ahead of speed 3 with the slack"},
      {5'000'000, 4'999'979, 100ms, true, "one sample back"},
      {15'000'000, 2'000'000, 100ms, true, "set back to 2 s"},
      {5'000'000, 5'100'000, -1s, false, "a clock that went back counts as no time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(positionJumped(c.before, c.after, c.elapsed), c.jumped);
  }
}
