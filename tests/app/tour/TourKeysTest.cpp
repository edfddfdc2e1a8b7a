// The practice-key recorder: what it takes, what it leaves to the normal action, and how long it
// marks the last key.
#include <gtest/gtest.h>

#include "app/tour/TourKeys.hpp"
#include "tests/app/tour/TourTestSupport.hpp"

using corvane::tour::Sound;
using corvane::tour::TourKeys;

namespace {

TEST(TourKeysTest, TakesThePracticeCommandsOnlyWhileActive) {
  kittest::ensureApp();
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  TourKeys keys;
  int changes = 0;
  QObject::connect(&keys, &TourKeys::changed, [&] { ++changes; });

  EXPECT_FALSE(keys.take(QStringLiteral("read"))) << "inactive: the handler runs the command";
  EXPECT_TRUE(keys.pressed().isEmpty());
  EXPECT_TRUE(sounds.played.empty());

  keys.setActive(true);
  // Being active is not enough: a command outside the practised three, or an empty one, is refused
  // so that it keeps its normal action.
  for (const char* other : {"more", "selected", "grind", "stop", ""})
    EXPECT_FALSE(keys.take(QString::fromLatin1(other))) << other;
  EXPECT_TRUE(keys.pressed().isEmpty());
  // Counted from before the first refused press, so neither a refusal nor setActive(true) itself
  // may emit changed.
  EXPECT_EQ(changes, 0);

  EXPECT_TRUE(keys.take(QStringLiteral("read")));
  EXPECT_EQ(keys.pressed(), QSet<QString>{QStringLiteral("read")});
  ASSERT_TRUE(keys.last().has_value());
  EXPECT_EQ(*keys.last(), QStringLiteral("read"));
  EXPECT_EQ(sounds.played, std::vector<Sound>{Sound::quack});

  // 0.79 s and then 0.81 s after the press bracket the 0.8 s limit from both sides.
  time.advance(0.79);
  EXPECT_EQ(keys.last(), QStringLiteral("read"));
  time.advance(0.02);
  EXPECT_FALSE(keys.last().has_value()) << "cleared 0.8 s after the press";

  keys.setActive(false);
  EXPECT_FALSE(keys.take(QStringLiteral("jump")));
  // Still 1: "jump" was refused, and switching the recorder off does not empty the set of what was
  // already practised.
  EXPECT_EQ(keys.pressed().size(), 1) << "pressed only grows while active";
}

TEST(TourKeysTest, ANewerPressOfAnotherKeyOutlivesTheEarlierClear) {
  kittest::ensureApp();
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  TourKeys keys;
  keys.setActive(true);
  ASSERT_TRUE(keys.take(QStringLiteral("read")));
  time.advance(0.5);
  // Counted from the first press, the clear of "read" is due at 0.8 s and that of "jump" at 0.5 +
  // 0.8 = 1.3 s. The steps below stop at 0.8, 1.29 and 1.31 s.
  ASSERT_TRUE(keys.take(QStringLiteral("jump")));
  time.advance(0.3);  // the clear of "read" falls due and finds "jump"
  EXPECT_EQ(keys.last(), QStringLiteral("jump"));
  time.advance(0.49);
  EXPECT_EQ(keys.last(), QStringLiteral("jump"));
  time.advance(0.02);
  EXPECT_FALSE(keys.last().has_value());
  // Clearing the last key leaves this set alone, so both presses remain recorded.
  EXPECT_EQ(keys.pressed(), (QSet<QString>{QStringLiteral("read"), QStringLiteral("jump")}));
  EXPECT_EQ(sounds.played.size(), 2u);
}

TEST(TourKeysTest, TheSameKeyAgainIsClearedByTheEarlierPressesClear) {
  kittest::ensureApp();
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  TourKeys keys;
  keys.setActive(true);
  ASSERT_TRUE(keys.take(QStringLiteral("catchup")));
  time.advance(0.5);
  ASSERT_TRUE(keys.take(QStringLiteral("catchup")));
  EXPECT_EQ(sounds.played.size(), 2u) << "every press quacks again";
  // This reaches 0.81 s after the first press but only 0.31 s after the second. A clear compares
  // the command's name, not which press set it, so the repeat does not extend the mark to 1.3 s.
  time.advance(0.31);
  EXPECT_FALSE(keys.last().has_value()) << "the first clear finds the same command and clears it";
}

TEST(TourKeysTest, TheSharedRecorderIsOneObject) {
  EXPECT_EQ(&TourKeys::shared(), &TourKeys::shared());
  // The list comparison also fixes the order, not just the members.
  EXPECT_EQ(TourKeys::practiced(), (QStringList{QStringLiteral("read"), QStringLiteral("jump"), QStringLiteral("catchup")}));
}

}  // namespace

#include "app/core/Commands.hpp"
#include "app/core/Desktop.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"

namespace {

// The app's shortcut handler asks the recorder first: while it practises nothing is read.
TEST(TourKeysTest, TheShortcutHandlerRunsNothingTheRecorderTakes) {
  kittest::ensureApp();
  kittest::TestModel model;
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  apptest::FakeRunner runner;
  corvane::app::Commands commands(*model, runner);
  TourKeys keys;
  // The recorder is captured by reference, so it must outlive the handler. When take returns true
  // the handler stops there.
  auto act = corvane::app::hotkeyAction(commands, runner, [] {}, [&keys](const QString& cmd) { return keys.take(cmd); });
  keys.setActive(true);
  for (const char* cmd : {"read", "jump", "catchup", "more"}) act(QString::fromLatin1(cmd));
  // The three practised commands are swallowed, and "more", which take refuses, still reaches the
  // runner.
  EXPECT_EQ(runner.runs, (std::vector<QStringList>{{"more"}}));
  EXPECT_EQ(sounds.played.size(), 3u);
  keys.setActive(false);
  // The same handler now runs "read", because it asks the recorder at each press and keeps no
  // earlier answer.
  act(QStringLiteral("read"));
  EXPECT_EQ(runner.runs.back(), QStringList{QStringLiteral("read")});
}

}  // namespace
