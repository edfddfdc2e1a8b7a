// From a decoder hypothesis to result data: the overall confidence, token timings (with the
// emission delay read from the environment on every call) and the removal of the tokens a window
// repeats from the end of the previous one.
#include <gtest/gtest.h>

#include <optional>

#include "speech/asr/AsrManager.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr;
using Frames = std::vector<std::int64_t>;

bool logged(const testsupport::RecordingLog& log, const std::string& text) {
  for (const auto& message : log.messages("ASR")) {
    if (message == text) return true;
  }
  return false;
}

TEST(AsrConfidence, MeanOfTheTokenConfidencesWithinTheFloorAndCeiling) {
  testsupport::RecordingLog log;
  AsrManager manager;
  const struct {
    std::int64_t count;
    bool empty;
    std::vector<float> confidences;
    float expected;
  } cases[] = {
      {2, true, {0.9F, 0.9F}, 0.1F},         // an empty text, whatever the confidences
      {2, false, {0.05F, 0.1F}, 0.1F},       // raised to the floor
      {2, false, {0.8F, 0.6F}, 0.7F},
      {2, false, {1.5F, 1.5F}, 1.0F},        // capped
      {1, false, {0.42F}, 0.42F},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(manager.calculateConfidence(c.count, c.empty, c.confidences), c.expected);
  }
  EXPECT_FALSE(logged(log, "Expected token confidences but got none - this should not happen"));
  EXPECT_FLOAT_EQ(manager.calculateConfidence(3, false, {0.9F, 0.9F}), 0.5F);
  EXPECT_TRUE(logged(log, "Expected token confidences but got none - this should not happen"));
  EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {}), 0.5F);
}

class AsrTokenTimings : public ::testing::Test {
 protected:
  // A manager holding only a vocabulary (no models).
  AsrTokenTimings() {
    AsrModels models;
    models.vocabulary = {{1, "\u2581hel"}, {2, "lo"}, {3, "\u2581world"}};
    manager.loadModels(std::move(models));
  }
  AsrManager manager;
  testsupport::ScopedEnv delay{"TDT_EMISSION_DELAY_FRAMES", nullptr};
};

TEST_F(AsrTokenTimings, WithoutDurationsATokenEndsWhereTheNextStarts) {
  const auto timings = manager.createTokenTimings({1, 3}, {0, 10}, {0.9F, 0.8F}, {});
  ASSERT_EQ(timings.size(), 2U);
  EXPECT_EQ(timings[0].token, " hel");
  EXPECT_EQ(timings[0].tokenId, 1);
  EXPECT_DOUBLE_EQ(timings[0].startTime, 0.0);
  EXPECT_DOUBLE_EQ(timings[0].endTime, 0.72);
  EXPECT_FLOAT_EQ(timings[0].confidence, 0.9F);
  EXPECT_DOUBLE_EQ(timings[1].startTime, 0.72);
  EXPECT_DOUBLE_EQ(timings[1].endTime, 0.8);
  EXPECT_FLOAT_EQ(timings[1].confidence, 0.8F);
}

TEST_F(AsrTokenTimings, DurationsSetTheEndAndAZeroDurationFallsBackToTheNextStart) {
  const auto withDuration = manager.createTokenTimings({2}, {5}, {0.5F}, {3});
  ASSERT_EQ(withDuration.size(), 1U);
  EXPECT_DOUBLE_EQ(withDuration[0].startTime, 0.32);
  EXPECT_DOUBLE_EQ(withDuration[0].endTime, 0.56);
  const auto zero = manager.createTokenTimings({2, 3}, {5, 9}, {0.5F, 0.5F}, {0, 0});
  ASSERT_EQ(zero.size(), 2U);
  EXPECT_DOUBLE_EQ(zero[0].endTime, 0.64);  // the next token's start
  EXPECT_DOUBLE_EQ(zero[1].endTime, 0.72);  // the last one: one frame
  // Two tokens at one frame: the first ends one frame later, not at the second's start.
  const auto sameFrame = manager.createTokenTimings({1, 2}, {4, 4}, {0.5F, 0.5F}, {});
  EXPECT_DOUBLE_EQ(sameFrame[0].endTime, sameFrame[0].startTime + 0.08);
  // A shorter duration list gives fewer records.
  EXPECT_EQ(manager.createTokenTimings({1, 2, 3}, {1, 2, 3}, {0.5F, 0.5F, 0.5F}, {1, 1}).size(), 2U);
}

TEST_F(AsrTokenTimings, UnknownIdsSortingAndMismatchedInputs) {
  const auto timings = manager.createTokenTimings({42, 1, 2, 3}, {9, 3, 9, 1}, {0.1F, 0.2F, 0.3F, 0.4F}, {});
  ASSERT_EQ(timings.size(), 4U);
  EXPECT_EQ(timings[0].tokenId, 3);
  EXPECT_EQ(timings[1].tokenId, 1);
  EXPECT_EQ(timings[2].tokenId, 42);  // equal frames keep their input order
  EXPECT_EQ(timings[2].token, "token_42");
  EXPECT_EQ(timings[3].tokenId, 2);
  EXPECT_FLOAT_EQ(timings[3].confidence, 0.3F);
  EXPECT_TRUE(manager.createTokenTimings({}, {}, {}, {}).empty());
  EXPECT_TRUE(manager.createTokenTimings({1, 2}, {1}, {0.5F, 0.5F}, {}).empty());
  EXPECT_TRUE(manager.createTokenTimings({1, 2}, {1, 2}, {0.5F}, {}).empty());
}

TEST_F(AsrTokenTimings, TheEmissionDelayIsReadOnEveryCall) {
  const struct {
    const char* value;
    double start;  // of a token at frame 10
  } cases[] = {{nullptr, 0.72}, {"0", 0.8}, {"3", 0.56}, {"+2", 0.64}, {"-1", 0.88}, {"abc", 0.72},
               {"", 0.72},      {"2x", 0.72}, {" 2", 0.72}, {"+-2", 0.72}, {"99999999999999999999", 0.72},
               {"20", 0.0}};
  for (const auto& c : cases) {
    testsupport::ScopedEnv value("TDT_EMISSION_DELAY_FRAMES", c.value);
    const auto timings = manager.createTokenTimings({1}, {10}, {0.5F}, {});
    ASSERT_EQ(timings.size(), 1U);
    EXPECT_NEAR(timings[0].startTime, c.start, 1e-12) << (c.value ? c.value : "(unset)");
  }
}

class AsrDuplicateRemoval : public ::testing::Test {
 protected:
  AsrManager manager;
  testsupport::RecordingLog log;
};

TEST_F(AsrDuplicateRemoval, SuffixPrefixOverlapsAndPunctuationRepeats) {
  const struct {
    std::vector<int> previous, current;
    std::optional<Frames> previousFrames, currentFrames;
    std::vector<int> kept;
    std::int64_t removed;
  } cases[] = {
      {{5, 6, 7, 8}, {7, 8, 9}, std::nullopt, std::nullopt, {9}, 2},
      {{1, 7883}, {7883, 9, 10}, std::nullopt, std::nullopt, {9, 10}, 1},            // the punctuation repeat
      {{1, 7883, 4, 5}, {7883, 4, 5, 6}, std::nullopt, std::nullopt, {6}, 3},        // an overlap through it
      {{1, 9}, {9, 10}, std::nullopt, std::nullopt, {9, 10}, 0},                     // 9 is not punctuation
      {{5, 6, 7, 8}, {8}, std::nullopt, std::nullopt, {8}, 0},                       // one token stays
      {{5, 6, 7, 8}, {7, 8, 9}, Frames{1, 2, 3, 4}, Frames{3, 4, 5}, {9}, 2},        // frames close
      {{5, 6, 7, 8}, {7, 8, 9}, Frames{1, 2, 3, 4}, Frames{13, 14, 15}, {9}, 2},     // exactly the tolerance apart
      {{5, 6, 7, 8}, {7, 8, 9}, Frames{1, 2, 3, 4}, Frames{14, 15, 16}, {7, 8, 9}, 0},  // one frame more
      {{5, 6, 7, 8}, {7, 8, 9}, Frames{1, 2, 3, 4}, Frames{30, 31, 32}, {7, 8, 9}, 0},  // frames far
      {{5, 6, 7, 8}, {7, 8, 9}, Frames{1, 2, -1, -1}, Frames{30, 31, 32}, {9}, 2},   // unknown frames
      {{5, 6, 7, 8}, {7, 8, 9}, Frames{1, 2}, Frames{30, 31, 32}, {9}, 2},           // wrong count: unknown
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    const auto [kept, removed] =
        manager.removeDuplicateTokenSequence(c.previous, c.current, 12, c.previousFrames, c.currentFrames, 10);
    EXPECT_EQ(kept, c.kept) << "case " << k;
    EXPECT_EQ(removed, c.removed) << "case " << k;
  }
  const auto messages = log.messages("ASR");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Found exact suffix-prefix overlap of length 2"), messages.end());
}

TEST_F(AsrDuplicateRemoval, ARepeatedRunNearTheStartGoesWithWhatPrecedesIt) {
  const auto [kept, removed] = manager.removeDuplicateTokenSequence({1, 2, 3, 4, 5}, {9, 3, 4, 5, 6}, 12, {}, {}, 10);
  EXPECT_EQ(kept, (std::vector<int>{6}));
  EXPECT_EQ(removed, 4);
  const auto messages = log.messages("ASR");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Found duplicate sequence length=3 at currStart=1 (boundarySearch=20)"),
            messages.end());
  // A run that starts beyond the boundary search is not found.
  TdtConfig narrow = TdtConfig::defaultConfig();
  narrow.boundarySearchFrames = 1;
  const auto d = ASRConfig::defaultConfig();
  AsrManager bounded(ASRConfig(d.sampleRate, narrow, d.encoderHiddenSize, d.parallelChunkConcurrency, d.streamingEnabled,
                               d.streamingThreshold, d.melChunkContextOverride, d.dualDecodeArbitration, d.seamGapRepair,
                               d.seamGapRepairMinGapSeconds, d.seamTimingRealignment));
  EXPECT_EQ(bounded.removeDuplicateTokenSequence({1, 2, 3, 4, 5}, {9, 3, 4, 5, 6}, 12, {}, {}, 10).second, 0);
  // Only the last 15 previous tokens are searched.
  std::vector<int> longPrevious{3, 4};
  for (int k = 0; k < 15; ++k) longPrevious.push_back(100 + k);
  EXPECT_EQ(manager.removeDuplicateTokenSequence(longPrevious, {9, 3, 4, 6}, 12, {}, {}, 10).second, 0);
  // A custom punctuation set replaces the default one.
  EXPECT_EQ(manager.removeDuplicateTokenSequence({1, 77}, {77, 9}, 12, {}, {}, 10, std::set<int>{77}).second, 1);
  EXPECT_EQ(manager.removeDuplicateTokenSequence({1, 7883}, {7883, 9}, 12, {}, {}, 10, std::set<int>{77}).second, 0);
}

}  // namespace
