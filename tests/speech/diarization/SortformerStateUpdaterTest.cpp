// The speaker cache and FIFO carried from chunk to chunk, and the cache compression against an
// independent NumPy port.
#include "speech/diarization/SortformerStateUpdater.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>

#include "speech/diarization/SortformerError.hpp"
#include "tests/speech/diarization/SortformerTestSupport.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using testsupport::thrownBy;

// The default geometry with 8-wide embeddings, so that values are easy to plan.
SortformerConfig narrow() {
  auto config = SortformerConfig::defaultConfig();
  // Only the embedding width changes. The expected numbers below still rest on the default
  // capacities, a FIFO of 40 frames, a cache of 188 and an update period of 31, so changing those
  // defaults means recomputing them.
  config.preEncoderDims = 8;
  return config;
}

// `frames` embeddings whose frame t holds t + 1 (plus `base`) in every dimension.
std::vector<float> embeddings(std::int64_t frames, std::int64_t dims, float base = 0) {
  std::vector<float> out;
  // The leading value of a row thus names its source frame, and `base` tells FIFO rows from chunk
  // rows: with base 100 the oldest FIFO frame holds 101, while the first chunk frame holds 1.
  for (std::int64_t t = 0; t < frames; ++t) out.insert(out.end(), static_cast<std::size_t>(dims), base + static_cast<float>(t + 1));
  return out;
}

TEST(SortformerStateUpdaterTest, FirstChunkSplitsConfirmedAndTentative) {
  const auto config = narrow();
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  // One row more than the 13 valid frames, so the update has to take the frame count from the
  // embeddings and leave the last row out. The values all differ, which makes a shift by even one
  // position visible.
  std::vector<float> preds(14 * 4);
  for (std::size_t i = 0; i < preds.size(); ++i) preds[i] = static_cast<float>(i) / 100.0F;
  // First chunk: no left context; 6 core frames, 7 right-context frames (13 valid frames).
  const auto result = updater.streamingUpdate(state, embeddings(13, 8), preds, 0, 7);
  EXPECT_EQ(result.confirmedFrameCount(), 6);
  EXPECT_EQ(result.tentativeFrameCount(), 7);
  EXPECT_EQ(result.confirmed, std::vector<float>(preds.begin(), preds.begin() + 24));
  EXPECT_EQ(result.tentative, std::vector<float>(preds.begin() + 24, preds.begin() + 52));
  // Just the 6 confirmed frames enter the FIFO; the 7 right-context frames are reported as
  // tentative and not stored. Six frames fit in the FIFO, so nothing reaches the speaker cache
  // yet.
  EXPECT_EQ(state.fifoLength, 6);
  EXPECT_EQ(state.fifo, embeddings(6, 8));
  EXPECT_EQ(*state.fifoPreds, result.confirmed);
  EXPECT_EQ(state.spkcacheLength, 0);
}

TEST(SortformerStateUpdaterTest, FifoOverflowMovesAtLeastTheUpdatePeriod) {
  struct Case {
    std::int64_t fifoBefore;
    std::int64_t core;
    std::int64_t moved;
  };
  // 34 + 6 = 40 fits; 35 + 6 = 41 moves the period (31); 40 + 40 = 80 overflows by 40 and moves 40.
  for (const Case c : {Case{34, 6, 0}, Case{35, 6, 31}, Case{40, 40, 40}}) {
    SCOPED_TRACE(c.fifoBefore);
    const auto config = narrow();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    state.fifo = embeddings(c.fifoBefore, 8, 100);
    state.fifoLength = c.fifoBefore;
    // One left-context frame, the core, then seven right-context frames. The predictions cover the
    // FIFO rows first and the chunk rows after them.
    const std::int64_t chunkFrames = 1 + c.core + 7;
    // Four speakers at 0.04 sum to 0.16, below the silence threshold of 0.2, so each frame that
    // leaves the FIFO also counts as silence. That is why the silence count below equals the
    // number of moved frames.
    std::vector<float> preds(static_cast<std::size_t>((c.fifoBefore + chunkFrames) * 4), 0.04F);  // all silent
    updater.streamingUpdate(state, embeddings(chunkFrames, 8), preds, 1, 7);
    // The three cases leave 34 + 6 - 0 = 40, 35 + 6 - 31 = 10 and 40 + 40 - 40 = 40 frames. The
    // moved frames go to the cache, where at most 40 of 188 places are used, so no compression
    // runs.
    EXPECT_EQ(state.fifoLength, c.fifoBefore + c.core - c.moved);
    EXPECT_EQ(state.spkcacheLength, c.moved);
    EXPECT_EQ(state.silenceFrameCount, c.moved);
    EXPECT_FALSE(state.spkcachePreds);  // built at the first compression only
    if (c.moved > 0) {
      // The first moved frame is the FIFO's oldest (101 in every dimension).
      EXPECT_EQ(state.spkcache[0], 101.0F);
      EXPECT_EQ(state.fifo.size(), static_cast<std::size_t>(state.fifoLength * 8));
    }
  }
}

TEST(SortformerStateUpdaterTest, SilenceProfileIsTheMeanOfSilentFrames) {
  auto config = narrow();
  // With no FIFO room and a period of 1, all three core frames overflow in the same call. The
  // silence profile is updated from frames leaving the FIFO, so with the default sizes it would
  // still be empty here.
  config.fifoLen = 0;
  config.spkcacheUpdatePeriod = 1;
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  // Three core frames: sums 0.1 (silent), 0.2 (exactly the threshold: not silent), 0.0 (silent).
  std::vector<float> preds(3 * 4, 0.0F);
  preds[0] = 0.1F;
  preds[4] = 0.2F;
  updater.streamingUpdate(state, embeddings(3, 8), preds, 0, 0);
  EXPECT_EQ(state.silenceFrameCount, 2);
  EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(8, 2.0F));  // mean of 1 and 3
}

TEST(SortformerStateUpdaterTest, ShortInputsFailWithTheNeededCounts) {
  struct Case {
    std::int64_t chunkFrames;
    std::size_t preds;
    const char* text;
  };
  // FIFO of 30 frames: the FIFO needs 120 predictions, the chunk's core ends at 148, its right
  // context at 176.
  const Case cases[] = {
      {14, 100, "Insufficient preds length: Not enough predictions for FIFO in streaming update: 120 > 100"},
      {14, 140, "Insufficient preds length: Not enough predictions for chunk in streaming update: 148 > 140"},
      {14, 150,
       "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 176 > 150"},
      {5, 400, "Insufficient chunk length: Not enough chunk embeddings for streaming update: 64 > 40"},
  };
  const auto config = narrow();
  const SortformerStateUpdater updater(config);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SortformerStreamingState state(config);
    state.fifo = embeddings(30, 8);
    state.fifoLength = 30;
    const auto error = thrownBy<SortformerError>(
        [&] { updater.streamingUpdate(state, embeddings(c.chunkFrames, 8), std::vector<float>(c.preds, 0.5F), 1, 7); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), c.text);
    // A rejected update leaves the FIFO and its length as they were, so the checks must run before
    // the first write to the state.
    EXPECT_EQ(state.fifoLength, 30);
    EXPECT_EQ(state.fifo, embeddings(30, 8));
  }
}

TEST(SortformerStateUpdaterTest, SilentCacheCompressesToTheSilenceEmbedding) {
  const auto config = narrow();
  const SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  // The 200 frames exceed the cache length of 188, and their values of 1 to 200 cannot be mistaken
  // for the silence value of -1, so a frame that survived by error would show.
  state.spkcache = embeddings(200, 8);
  state.spkcacheLength = 200;
  state.spkcachePreds = std::vector<float>(200 * 4, 0.5F);  // 0.5 or less everywhere
  state.meanSilenceEmbedding = std::vector<float>(8, -1.0F);
  updater.compressSpkcache(state);
  // Compression yields exactly the configured cache length. Since no frame counts as speech, every
  // slot is filled with the mean silence embedding and zero predictions.
  EXPECT_EQ(state.spkcacheLength, 188);
  EXPECT_EQ(state.spkcache, std::vector<float>(188 * 8, -1.0F));
  EXPECT_EQ(*state.spkcachePreds, std::vector<float>(188 * 4, 0.0F));
}

TEST(SortformerStateUpdaterTest, FewPositiveFramesKeepTheirWeakSpeech) {
  const auto config = narrow();
  const SortformerStateUpdater updater(config);
  // Frame 0: speaker 0 at 0.6 with speaker 1 at 0.9 too, so its score for speaker 0 is negative.
  std::vector<float> preds(3 * 4, 0.0F);
  preds[0] = 0.6F;
  preds[1] = 0.9F;
  preds[4] = 0.95F;
  preds[8] = 0.95F;
  auto scores = updater.getLogPredScores(preds, 3);
  ASSERT_LT(scores[0], 0.0F);
  ASSERT_GT(scores[4], 0.0F);
  // The last argument is the number of positive scores a speaker needs before its non-positive
  // ones are discarded. Speaker 0 has two, in frames 1 and 2, so a minimum of 3 spares its
  // overlapped frame 0 and a minimum of 2 sets that score to minus infinity.
  const auto kept = updater.disableLowScores(preds, scores, 3, 3);  // 2 positives < 3: kept
  EXPECT_EQ(kept[0], scores[0]);
  const auto dropped = updater.disableLowScores(preds, scores, 3, 2);  // 2 positives ≥ 2: dropped
  EXPECT_EQ(dropped[0], -std::numeric_limits<float>::infinity());
  // Speaker 2 has no positive score at all, so the minimum count cannot be what removed this one:
  // a prediction of 0.5 or less is dropped regardless of the count.
  EXPECT_EQ(dropped[2], -std::numeric_limits<float>::infinity());  // 0.0 ≤ 0.5
  // Equal scores: the earlier frame wins the last boost slot.
  const std::vector<float> equal(4 * 4, 1.0F);
  // Two boost slots per speaker over four equal frames. Indices 0, 4 and 8 are speaker 0 in frames
  // 0, 1 and 2, so the first two rise and the third keeps its 1.0.
  const auto boosted = updater.boostTopKScores(equal, 4, 2, 1.0F);
  EXPECT_GT(boosted[0], 1.0F);
  EXPECT_GT(boosted[4], 1.0F);
  EXPECT_EQ(boosted[8], 1.0F);
  EXPECT_EQ(SortformerStateUpdater::applySigmoid({0.0F}), std::vector<float>{0.5F});
}

TEST(SortformerStateUpdaterTest, CompressionMatchesTheNumpyPortOnRandomScores) {
  struct Case {
    std::int64_t spkcacheLen;  // perSpk / strong / weak / minPos: 44/33/66/22 and 32/24/48/16
    std::int64_t frames;
    unsigned seed;
  };
  // The per-speaker quota is a quarter of the cache less 3 silence slots: 188 / 4 - 3 = 44 and 140
  // / 4 - 3 = 32. The strong, weak and minimum counts are 0.75, 1.5 and 0.5 times that. 219 and
  // 171 frames are a full cache plus one update period of 31.
  for (const Case c : {Case{188, 219, 1}, Case{188, 260, 2}, Case{140, 171, 3}, Case{140, 150, 4}}) {
    SCOPED_TRACE(c.spkcacheLen);
    auto config = narrow();
    config.spkcacheLen = c.spkcacheLen;
    const SortformerStateUpdater updater(config);
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<float> probability(0.0F, 1.0F);
    std::uniform_real_distribution<float> value(-1.0F, 1.0F);
    SortformerStreamingState state(config);
    state.spkcacheLength = c.frames;
    state.spkcache.resize(static_cast<std::size_t>(c.frames * 8));
    for (auto& v : state.spkcache) v = value(random);
    std::vector<float> preds(static_cast<std::size_t>(c.frames * 4));
    // Mostly one speaker at a time, with some overlap and silence.
    for (std::int64_t t = 0; t < c.frames; ++t) {
      // The draw ranges from 0 to 4, and 4 matches no speaker, so about one frame in five has no
      // main speaker. The other speakers reach up to 0.6, which sometimes passes 0.5 and gives
      // overlap.
      const auto main = static_cast<std::size_t>(random() % 5);
      for (std::size_t s = 0; s < 4; ++s) {
        preds[static_cast<std::size_t>(t) * 4 + s] = s == main ? 0.5F + 0.5F * probability(random) : 0.6F * probability(random);
      }
    }
    state.spkcachePreds = preds;
    // These values run from -2 to -9, outside the -1 to 1 range of the random embeddings. The
    // silence count at the end relies on that to recognise a slot by its first value.
    for (std::size_t d = 0; d < 8; ++d) state.meanSilenceEmbedding[d] = -2.0F - static_cast<float>(d);

    // The input has to be captured before compressSpkcache runs, because that call rewrites the
    // cache, its predictions and its length in place.
    nlohmann::json input;
    input["preds"] = nlohmann::json::array();
    input["embs"] = nlohmann::json::array();
    for (std::int64_t t = 0; t < c.frames; ++t) {
      input["preds"].push_back(std::vector<float>(preds.begin() + t * 4, preds.begin() + t * 4 + 4));
      input["embs"].push_back(std::vector<float>(state.spkcache.begin() + t * 8, state.spkcache.begin() + t * 8 + 8));
    }
    input["mean"] = state.meanSilenceEmbedding;
    // The settings are sent along so that the reference works from the same configuration as the
    // updater, including the changed cache length.
    input["spkcacheLen"] = config.spkcacheLen;
    input["sil"] = config.spkcacheSilFramesPerSpk;
    input["theta"] = config.predScoreThreshold;
    input["boostLatest"] = config.scoresBoostLatest;
    input["strong"] = config.strongBoostRate;
    input["weak"] = config.weakBoostRate;
    input["minPos"] = config.minPosScoresRate;
    input["maxIndex"] = config.maxIndex;
    const auto expected = sortformertest::reference("compress", input.dump());
    // Each slot returns 8 embedding values and 4 predictions. All embeddings come first and the
    // predictions follow as a second block, hence the offset by the cache size in the comparison
    // below.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.spkcacheLen * 12));

    updater.compressSpkcache(state);
    ASSERT_EQ(state.spkcacheLength, c.spkcacheLen);
    std::size_t differing = 0;
    // The comparison is exact, after narrowing the reference's float64 values to float. Counting
    // the differences gives one failure with a total instead of thousands of separate ones.
    for (std::size_t i = 0; i < state.spkcache.size(); ++i) differing += state.spkcache[i] != static_cast<float>(expected[i]);
    for (std::size_t i = 0; i < state.spkcachePreds->size(); ++i) {
      differing += (*state.spkcachePreds)[i] != static_cast<float>(expected[state.spkcache.size() + i]);
    }
    EXPECT_EQ(differing, 0u);
    // Each speaker's silence slots follow its frames.
    std::int64_t silenceSlots = 0;
    for (std::int64_t j = 0; j < c.spkcacheLen; ++j) silenceSlots += state.spkcache[static_cast<std::size_t>(j * 8)] == -2.0F;
    // Four speakers with 3 reserved slots give at least 12. There can be more, because slots
    // without a usable frame take the silence embedding as well.
    EXPECT_GE(silenceSlots, 4 * config.spkcacheSilFramesPerSpk);
  }
}

}  // namespace
