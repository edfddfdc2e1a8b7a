/*
 * Checks the value types that carry a synthesis outcome: results that are joined part by part,
 * stage timings, stage names and the V3 error. The join tests build their parts with one helper,
 * which derives the token and frame counts from the id and duration vectors, so the expected
 * totals follow from the literals in each test. The remaining tests compare small tables or sums
 * against fixed values. No model is loaded and the tests share no state, so they can run in any
 * order.
 */
#include "speech/rivaru/RivaruAneSynthesisResult.hpp"

#include <gtest/gtest.h>

#include "speech/rivaru/RivaruAneStage.hpp"
#include "speech/rivaru/RivaruAneV3Error.hpp"

namespace vocastrand::rivaru {
namespace {

// Each part gets a normalized text and phonemes, so a join that kept either would be noticed.
RivaruAneSynthesisResult part(std::vector<float> samples, std::vector<std::int32_t> ids,
                              std::vector<std::int32_t> durations, RivaruAneStageTimings timings, bool fast,
                              std::int64_t rate = 24000) {
  long frames = 0;
  for (auto d : durations) frames += d;
  // Counted before the call below, because `ids` is moved from in that argument list and arguments
  // have no fixed evaluation order.
  const long tokens = static_cast<long>(ids.size());
  return RivaruAneSynthesisResult::make(std::move(samples), rate, tokens, frames, timings,
                                        std::move(ids), std::move(durations), std::string("text"), "ph", fast);
}

// With no part to take a rate from, the join falls back to 24000, and the normalized text is
// absent rather than an empty string.
TEST(RivaruAneSynthesisResultTest, EmptyJoinIsSilenceAt24kHz) {
  const auto joined = RivaruAneSynthesisResult::concatenating({});
  EXPECT_TRUE(joined.samples.empty());
  EXPECT_EQ(joined.sampleRate, 24000);
  EXPECT_EQ(joined.encoderTokens, 0);
  EXPECT_EQ(joined.acousticFrames, 0);
  EXPECT_TRUE(joined.inputIds.empty());
  EXPECT_TRUE(joined.predictedDurations.empty());
  EXPECT_FALSE(joined.normalizedText.has_value());
  EXPECT_EQ(joined.phonemes, "");
  EXPECT_EQ(joined.timings, RivaruAneStageTimings{});
  EXPECT_FALSE(joined.usedFastVocoder);
}

TEST(RivaruAneSynthesisResultTest, JoinAppendsSumsAndDropsTexts) {
  RivaruAneStageTimings first;
  first.albert = 1.5;
  first.generator = 2;
  RivaruAneStageTimings second;
  second.albert = 2.25;
  second.tail = 4;
  // The rates differ on purpose (16000 here, 24000 in `b`), so the joined rate shows which part it
  // came from.
  const auto a = part({0.1f, 0.2f}, {0, 5, 0}, {2, 3, 1}, first, true, 16000);
  const auto b = part({0.3f}, {0, 7, 8, 0}, {1, 1, 1, 1}, second, false);
  // No samples, yet two tokens and two frames: a part without audio must still count in the sums.
  const auto c = part({}, {0, 0}, {1, 1}, {}, true);

  const auto single = RivaruAneSynthesisResult::concatenating({a});
  EXPECT_EQ(single.samples, a.samples);
  EXPECT_EQ(single.sampleRate, 16000);
  EXPECT_EQ(single.inputIds, a.inputIds);
  EXPECT_EQ(single.predictedDurations, a.predictedDurations);
  EXPECT_EQ(single.timings, first);
  EXPECT_TRUE(single.usedFastVocoder);
  EXPECT_FALSE(single.normalizedText.has_value()) << "a single part loses its texts too";
  EXPECT_EQ(single.phonemes, "");

  const auto joined = RivaruAneSynthesisResult::concatenating({a, b, c});
  EXPECT_EQ(joined.samples, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(joined.sampleRate, 16000) << "the first part's rate";
  // 3 + 4 + 2 ids; the zeros at both ends of each part stay, so the joined ids hold 0, 0 at each
  // seam.
  EXPECT_EQ(joined.encoderTokens, 9);
  EXPECT_EQ(joined.acousticFrames, 6 + 4 + 2);
  EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 5, 0, 0, 7, 8, 0, 0, 0}));
  EXPECT_EQ(joined.predictedDurations, (std::vector<std::int32_t>{2, 3, 1, 1, 1, 1, 1, 1, 1}));
  // 1.5 + 2.25; a stage timed in only one part keeps that part's value, as the others add zero.
  EXPECT_DOUBLE_EQ(joined.timings.albert, 3.75);
  EXPECT_DOUBLE_EQ(joined.timings.tail, 4);
  EXPECT_DOUBLE_EQ(joined.timings.generator, 2);
  EXPECT_FALSE(joined.usedFastVocoder) << "true, false, true join to false";
  EXPECT_TRUE(RivaruAneSynthesisResult::concatenating({a, c}).usedFastVocoder);
}

TEST(RivaruAneSynthesisResultTest, DurationAndTimingTotals) {
  RivaruAneSynthesisResult result;
  // No rate is set here, so 48000 samples lasting 2.0 seconds also pins the default rate at 24000.
  result.samples.assign(48000, 0.0f);
  EXPECT_DOUBLE_EQ(result.durationSeconds(), 2.0);

  RivaruAneStageTimings timings;
  timings.albert = 1;
  timings.generator = 2;
  EXPECT_DOUBLE_EQ(timings.totalMs(), 3);
  // Filled by position with 1 to 10, so a field left out of the total would lower it below 55.
  RivaruAneStageTimings all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_DOUBLE_EQ(all.totalMs(), 55);
  EXPECT_NE(all, RivaruAneStageTimings{});
}

TEST(RivaruAneSynthesisResultTest, StagesAndTheirBundles) {
  // Rows stand in the order `allStages()` must return. Bundle names are spelled out because only
  // some carry `_v2`, so they cannot be derived from the stage name.
  const std::pair<RivaruAneStage, std::pair<const char*, const char*>> rows[] = {
      {RivaruAneStage::albert, {"albert", "RivaruAlbert.mlmodelc"}},
      {RivaruAneStage::postAlbert, {"postAlbert", "RivaruPostAlbert.mlmodelc"}},
      {RivaruAneStage::alignment, {"alignment", "RivaruAlignment.mlmodelc"}},
      {RivaruAneStage::prosody, {"prosody", "RivaruProsody_v2.mlmodelc"}},
      {RivaruAneStage::noise, {"noise", "RivaruNoise_v2.mlmodelc"}},
      {RivaruAneStage::vocoder, {"vocoder", "RivaruVocoder.mlmodelc"}},
      {RivaruAneStage::tail, {"tail", "RivaruTail_v2.mlmodelc"}},
  };
  const auto all = allStages();
  // Must stop the test on a mismatch, since the loop indexes `rows` by the size of `all`.
  ASSERT_EQ(all.size(), std::size(rows));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& [stage, names] = rows[i];
    EXPECT_EQ(all[i], stage);
    EXPECT_EQ(rawValue(stage), names.first);
    EXPECT_EQ(stageFromRawValue(names.first), stage);
    EXPECT_EQ(bundleName(stage), names.second);
  }
  // The lookup is case-sensitive: "noise" is a stage, "Noise" is not, and an unknown name gives an
  // empty optional.
  EXPECT_FALSE(stageFromRawValue("Noise").has_value());
  EXPECT_FALSE(stageFromRawValue("decoder").has_value());
}

TEST(RivaruAneSynthesisResultTest, V3ErrorCarriesItsTextAndCaseName) {
  const std::tuple<RivaruAneV3Error, RivaruAneV3ErrorKind, const char*, const char*> rows[] = {
      {RivaruAneV3Error::invalidInput("Invalid audio output"), RivaruAneV3ErrorKind::invalidInput,
       "Invalid audio output", "invalidInput(\"Invalid audio output\")"},
      {RivaruAneV3Error::missingOutput("bert_dur"), RivaruAneV3ErrorKind::missingOutput, "bert_dur",
       "missingOutput(\"bert_dur\")"},
      {RivaruAneV3Error::missingModel("Static buckets"), RivaruAneV3ErrorKind::missingModel, "Static buckets",
       "missingModel(\"Static buckets\")"},
  };
  for (const auto& [error, kind, text, form] : rows) {
    EXPECT_EQ(error.kind(), kind);
    // `what()` is the bare text and is compared by characters, not by pointer; `textForm()` wraps
    // the same text in the case name and quotes.
    EXPECT_STREQ(error.what(), text);
    EXPECT_EQ(error.textForm(), form);
  }
}

}  // namespace
}  // namespace vocastrand::rivaru
