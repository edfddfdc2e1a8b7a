// The punctuation commit layer on a manual clock: commits at punctuation, debounce generations,
// end of utterance, manual commits and reset. The debounce timer's sleep is held in the clock's
// sleep hook while a test calls the layer, so what the timer finds afterwards is certain.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cmath>
#include <functional>
#include <mutex>

#include "speech/asr/sliding/PunctuationCommitLayer.hpp"
#include "tests/support/ManualClock.hpp"

namespace {

using namespace vocastrand::asr::sliding;

const std::set<std::string> marks{".", "?", "!"};

// Records every update the layer reports.
struct Updates {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CommitLayerUpdate> seen;

  PunctuationCommitLayer::UpdateCallback callback() {
    return [this](const CommitLayerUpdate& update) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(update);
      }
      changed.notify_all();
    };
  }
  std::vector<CommitLayerUpdate> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // Waits (for real, at most 10 s) until `count` updates arrived.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= count; });
  }
};

// Holds each debounce sleep until the test lets it go, and tells when one began.
struct SleepGate {
  explicit SleepGate(testsupport::ManualClock& clock) {
    clock.onSleep([this](std::chrono::nanoseconds) {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return released >= started; });
    });
  }
  bool waitUntilSleeping(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return started >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = started;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int released = 0;
};

TEST(PunctuationCommitLayer, PunctuationCommitsUpToTheLastMarkWithTheWhiteSpaceAfterIt) {
  testsupport::ManualClockScope time;
  struct Case {
    std::string text;
    std::string committed, ghost, mark;
  };
  const std::vector<Case> cases{
      {"hello world. How are", "hello world. ", "How are", "."},
      {"Is it? Yes! and", "Is it? Yes! ", "and", "!"},
      {"done.", "done. ", "", "."},
      {"one.   two", "one.   ", "two", "."},
      {"one.\nTwo", "one.\n", "Two", "."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    PunctuationCommitLayer layer(1.5, marks, true);
    Updates updates;
    layer.setUpdateCallback(updates.callback());
    const CommitLayerUpdate update = layer.processPartialText(entry.text);
    EXPECT_EQ(update.committedText, entry.committed);
    EXPECT_EQ(update.ghostText, entry.ghost);
    EXPECT_EQ(update.totalText, entry.committed + entry.ghost);
    EXPECT_EQ(update.lastCommitReason, CommitReason::punctuation(entry.mark));
    EXPECT_EQ(update.timestamp, time.clock.wallNow());
    EXPECT_EQ(updates.all(), std::vector<CommitLayerUpdate>{update});
  }
  // No timer starts for a punctuation commit: nothing ever slept.
  EXPECT_TRUE(time.clock.sleeps().empty());
  // Reasons compare by case and, for punctuation, by the mark.
  EXPECT_NE(CommitReason::punctuation("."), CommitReason::punctuation("?"));
  EXPECT_NE(CommitReason::manualCommit(), CommitReason::endOfUtterance());
}

TEST(PunctuationCommitLayer, TheDebounceTimerCommitsTheGhostAfterTheQuietPeriod) {
  testsupport::ManualClockScope time;
  SleepGate gate(time.clock);
  PunctuationCommitLayer layer(1.5, marks, true);
  Updates updates;
  layer.setUpdateCallback(updates.callback());
  layer.processPartialText("Good morning. ");
  const CommitLayerUpdate first = layer.processPartialText("hello there");
  EXPECT_EQ(first.lastCommitReason, std::nullopt);
  EXPECT_EQ(first.ghostText, "hello there");
  EXPECT_EQ(first.totalText, "Good morning. hello there");
  ASSERT_TRUE(gate.waitUntilSleeping(1));
  // A text without a mark replaces the ghost text entirely, and restarts the timer.
  EXPECT_EQ(layer.processPartialText("hello").ghostText, "hello");
  gate.release();  // the first sleep ends stopped
  ASSERT_TRUE(gate.waitUntilSleeping(2));
  gate.release();
  ASSERT_TRUE(updates.waitFor(4));
  const CommitLayerUpdate fired = updates.all().back();
  EXPECT_EQ(fired.lastCommitReason, CommitReason::debounceTimeout());
  EXPECT_EQ(fired.committedText, "Good morning. hello");  // it ends in white space: nothing inserted
  EXPECT_EQ(fired.ghostText, "");
  EXPECT_EQ(fired.totalText, "Good morning. hello");
  EXPECT_EQ(time.clock.sleeps(), (std::vector<double>{1.5, 1.5}));
  EXPECT_EQ(layer.committedText(), "Good morning. hello");

  // After the timer committed "hello", a partial text is appended as it is: with its leading space,
  // or joined to the word without one (nothing is inserted before a punctuation commit).
  int sleeps = 2;
  for (const auto& [partial, committed] : std::vector<std::pair<std::string, std::string>>{
           {" world.", "hello world. "}, {"world.", "helloworld. "}}) {
    PunctuationCommitLayer fresh(0.2, marks, true);
    Updates freshUpdates;
    fresh.setUpdateCallback(freshUpdates.callback());
    fresh.processPartialText("hello");
    ASSERT_TRUE(gate.waitUntilSleeping(++sleeps));
    gate.release();
    ASSERT_TRUE(freshUpdates.waitFor(2));
    EXPECT_EQ(freshUpdates.all()[1].committedText, "hello");
    EXPECT_EQ(fresh.processPartialText(partial).committedText, committed);
  }
  // The first layer's commit space: a committed text not ending in white space gets one.
  layer.processPartialText("again");
  ASSERT_TRUE(gate.waitUntilSleeping(++sleeps));
  gate.release();
  ASSERT_TRUE(updates.waitFor(6));
  EXPECT_EQ(updates.all().back().committedText, "Good morning. hello again");
}

TEST(PunctuationCommitLayer, AnyCallBeforeTheTimeoutKeepsThePendingTimerFromCommitting) {
  testsupport::ManualClockScope time;
  SleepGate gate(time.clock);
  // Each call invalidates a sleeping timer; the texts of its update.
  struct Case {
    std::string name;
    std::function<void(PunctuationCommitLayer&)> call;
    std::string committed;
    std::string ghost;
  };
  const std::vector<Case> cases{
      {"punctuation", [](PunctuationCommitLayer& l) { l.processPartialText("fine. th"); }, "fine. ", "th"},
      {"end of utterance", [](PunctuationCommitLayer& l) { l.processEOU(); }, "pending words", ""},
      {"manual commit", [](PunctuationCommitLayer& l) { l.manualCommit(); }, "pending words", ""},
      {"reset", [](PunctuationCommitLayer& l) { l.reset(); }, "", ""},
  };
  int sleeps = 0;
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    Updates updates;
    {
      PunctuationCommitLayer layer(2.0, marks, true);
      layer.setUpdateCallback(updates.callback());
      layer.processPartialText("pending words");
      const std::uint64_t generation = layer.debounceGeneration();
      ASSERT_TRUE(gate.waitUntilSleeping(++sleeps));
      entry.call(layer);
      EXPECT_GT(layer.debounceGeneration(), generation);
      gate.release();
    }  // the layer's release joins its timer thread: whatever the timer did is done
    const auto seen = updates.all();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[1].committedText, entry.committed);
    EXPECT_EQ(seen[1].ghostText, entry.ghost);
    // A punctuation commit starts no timer for its new ghost.
    EXPECT_EQ(time.clock.sleeps().size(), static_cast<std::size_t>(sleeps));
  }
}

TEST(PunctuationCommitLayer, EndOfUtteranceManualCommitAndReset) {
  testsupport::ManualClockScope time;
  SleepGate gate(time.clock);
  PunctuationCommitLayer layer(1.0, marks, false);
  Updates updates;
  layer.setUpdateCallback(updates.callback());

  // With an empty ghost nothing changes, but the reason is reported.
  const CommitLayerUpdate eou = layer.processEOU();
  EXPECT_EQ(eou.lastCommitReason, CommitReason::endOfUtterance());
  EXPECT_EQ(eou.committedText, "");
  const CommitLayerUpdate manual = layer.manualCommit();
  EXPECT_EQ(manual.lastCommitReason, CommitReason::manualCommit());

  // commitOnTimeout off: the ghost stays after the timer ran out.
  layer.processPartialText("First.");
  layer.processPartialText("second part");
  ASSERT_TRUE(gate.waitUntilSleeping(1));
  gate.release();
  layer.processPartialText("second part still");  // waits for the layer; the old timer did nothing
  EXPECT_EQ(layer.ghostText(), "second part still");
  EXPECT_EQ(layer.committedText(), "First. ");
  ASSERT_TRUE(gate.waitUntilSleeping(2));
  gate.release();

  const CommitLayerUpdate committed = layer.processEOU();
  EXPECT_EQ(committed.committedText, "First. second part still");
  EXPECT_EQ(committed.ghostText, "");
  EXPECT_EQ(committed.totalText, "First. second part still");
  EXPECT_EQ(committed.lastCommitReason, CommitReason::endOfUtterance());

  layer.processPartialText("tail");
  ASSERT_TRUE(gate.waitUntilSleeping(3));
  gate.release();
  const CommitLayerUpdate byHand = layer.manualCommit();
  EXPECT_EQ(byHand.committedText, "First. second part still tail");  // a space goes in first
  EXPECT_EQ(byHand.lastCommitReason, CommitReason::manualCommit());

  layer.reset();
  const CommitLayerUpdate cleared = updates.all().back();
  EXPECT_EQ(cleared.committedText, "");
  EXPECT_EQ(cleared.ghostText, "");
  EXPECT_EQ(cleared.totalText, "");
  EXPECT_EQ(cleared.lastCommitReason, std::nullopt);
  EXPECT_EQ(layer.committedText(), "");
  for (const auto& update : updates.all()) EXPECT_NE(update.lastCommitReason, CommitReason::debounceTimeout());
}

TEST(PunctuationCommitLayer, ATimeoutMustBeAFiniteNumberOfSecondsNotNegative) {
  EXPECT_THROW(PunctuationCommitLayer(-1.0, marks, true), std::invalid_argument);
  EXPECT_THROW(PunctuationCommitLayer(NAN, marks, true), std::invalid_argument);
  EXPECT_THROW(PunctuationCommitLayer(INFINITY, marks, true), std::invalid_argument);
  EXPECT_THROW(PunctuationCommitLayer(1e10, marks, true), std::invalid_argument);
  EXPECT_NO_THROW(PunctuationCommitLayer(0.0, marks, true));
}

}  // namespace
