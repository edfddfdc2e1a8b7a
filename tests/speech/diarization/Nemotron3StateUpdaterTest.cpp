// The Nemotron 3 state update: the FIFO's pops into the speaker cache, a chunk without core frames,
// and the first compression of an overflowing cache (slots grouped by speaker, silence slots).
#include "speech/diarization/Nemotron3StateUpdater.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vocastrand::diarization;

constexpr std::int64_t S = 8;
constexpr std::int64_t D = 512;

// Frame t of a bank: every value t + offset.
void fillRows(std::vector<float>& buffer, std::int64_t rows, float offset) {
  for (std::int64_t t = 0; t < rows; ++t) std::fill_n(buffer.begin() + t * D, D, static_cast<float>(t) + offset);
}

std::vector<float> silence() { return std::vector<float>(D, -1.0F); }

struct Run {
  std::vector<float> embeddings, predictions, hires;
};

// A model output for a state with L cache and F FIFO frames and a window of W frames without
// context: every probability `p` except where `speak` says speaker 0 talks.
Run modelOutput(std::int64_t l, std::int64_t f, std::int64_t w, float p, const std::function<bool(std::int64_t)>& speak) {
  Run run;
  run.embeddings.assign(static_cast<std::size_t>(w * D), 0.0F);
  for (std::int64_t t = 0; t < w; ++t) std::fill_n(run.embeddings.begin() + t * D, D, 1000.0F + static_cast<float>(t));
  const std::int64_t frames = l + f + w;
  run.predictions.assign(static_cast<std::size_t>(frames * S), p);
  for (std::int64_t t = 0; t < frames; ++t) {
    if (speak(t)) run.predictions[static_cast<std::size_t>(t * S)] = 0.9F;
  }
  run.hires.resize(static_cast<std::size_t>(frames * 8 * S));
  for (std::size_t i = 0; i < run.hires.size(); ++i) run.hires[i] = static_cast<float>(i);
  return run;
}

TEST(Nemotron3StateUpdaterTest, FifoOverflowPopsAnUpdatePeriodIntoTheCache) {
  const auto& config = Nemotron3Config::fast;  // FIFO 40, period 40, window 13 (9 core + 4 right)
  const Nemotron3StateUpdater updater(config, silence());
  Nemotron3StreamingState state(config);
  state.fifoLength = 36;
  fillRows(state.fifo, 36, 0.0F);
  const auto run = modelOutput(0, 36, 13, 0.1F, [](std::int64_t) { return false; });
  const auto result = updater.update(state, run.embeddings, 13, run.predictions, run.hires, 0, 4);
  EXPECT_EQ(result.frameCount, 72);
  EXPECT_EQ(result.numSpeakers, 8);
  ASSERT_EQ(result.probabilities.size(), 72u * 8);
  EXPECT_EQ(result.probabilities[0], static_cast<float>(36 * 8 * 8));  // hires row 8 × 36
  EXPECT_EQ(state.fifoLength, 5);
  EXPECT_EQ(state.spkcacheLength, 40);
  EXPECT_EQ(state.fifo[0], 1004.0F);  // chunk frame 4 leads the FIFO
  EXPECT_EQ(state.fifo[5 * D], 0.0F);
  EXPECT_EQ(state.spkcache[35 * D], 35.0F);
  EXPECT_EQ(state.spkcache[39 * D], 1003.0F);
  EXPECT_FALSE(state.spkcacheCompressed);
}

TEST(Nemotron3StateUpdaterTest, AChunkWithoutCoreMovesTheWholeFifo) {
  const auto& config = Nemotron3Config::fast;
  const Nemotron3StateUpdater updater(config, silence());
  Nemotron3StreamingState state(config);
  state.fifoLength = 7;
  fillRows(state.fifo, 7, 0.5F);
  const auto run = modelOutput(0, 7, 13, 0.1F, [](std::int64_t) { return false; });
  const auto result = updater.update(state, run.embeddings, 0, run.predictions, run.hires, 0, 4);
  EXPECT_EQ(result.frameCount, 0);
  EXPECT_TRUE(result.probabilities.empty());
  EXPECT_EQ(state.fifoLength, 0);
  EXPECT_EQ(state.spkcacheLength, 7);
  EXPECT_EQ(state.spkcache[6 * D], 6.5F);
}

TEST(Nemotron3StateUpdaterTest, AnOverflowingCacheKeepsEachSpeakersClearFramesAndSilenceSlots) {
  const auto& config = Nemotron3Config::fast;
  const Nemotron3StateUpdater updater(config, silence());
  Nemotron3StreamingState state(config);
  state.spkcacheLength = 264;
  fillRows(state.spkcache, 264, 0.0F);
  state.fifoLength = 36;
  fillRows(state.fifo, 36, 300.0F);
  // Speaker 0 talks clearly in every third cache frame of this run's predictions; nobody else talks.
  const auto run = modelOutput(264, 36, 13, 0.05F, [](std::int64_t t) { return t < 264 && t % 3 == 0; });
  updater.update(state, run.embeddings, 13, run.predictions, run.hires, 0, 4);
  EXPECT_TRUE(state.spkcacheCompressed);
  EXPECT_EQ(state.spkcacheLength, 264);
  // Speaker 0's 88 frames in time order, then one silence slot per speaker, then unfilled slots.
  for (std::int64_t j = 0; j < 88; ++j) {
    ASSERT_EQ(state.spkcache[static_cast<std::size_t>(j * D)], static_cast<float>(3 * j)) << j;
    ASSERT_EQ(state.spkcachePreds[static_cast<std::size_t>(j * S)], 0.9F) << j;
  }
  for (std::int64_t j = 88; j < 264; ++j) {
    ASSERT_EQ(state.spkcache[static_cast<std::size_t>(j * D)], -1.0F) << j;
    ASSERT_EQ(state.spkcachePreds[static_cast<std::size_t>(j * S)], 0.0F) << j;
  }
}

}  // namespace
