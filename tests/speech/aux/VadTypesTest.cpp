/*
 * Pins down the value types of voice activity detection: their default numbers, the ranges the
 * segmentation settings accept, the conversion of seconds to sample indices, and the wording of
 * errors. Settings are obtained in two ways, from defaultConfig() and from the checked make(),
 * which throws std::invalid_argument with the name of the offending field in its text. The tests
 * share a helper but no state, so they can run in any order.
 */
#include "speech/aux/VadTypes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace vocastrand::aux;

// Varies the fields under test and fixes the rest at the default values asserted below. The
// parameter order differs from make(), where minSilence sits between the two speech durations;
// swapped doubles would still compile.
VadSegmentationConfig makeWith(double minSpeech, double maxSpeech, float splitThreshold,
                               std::optional<float> negative, double minSilence = 0.75) {
  return VadSegmentationConfig::make(minSpeech, minSilence, maxSpeech, 0.1, splitThreshold, negative, 0.15F, 0.098,
                                     true);
}

TEST(VadTypesTest, DefaultsMatchTheDocumentedValues) {
  const VadConfig config = VadConfig::defaultConfig();
  EXPECT_FLOAT_EQ(config.defaultThreshold, 0.85F);
  EXPECT_FALSE(config.debugMode);
  EXPECT_EQ(config.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);

  const VadSegmentationConfig segmentation = VadSegmentationConfig::defaultConfig();
  EXPECT_DOUBLE_EQ(segmentation.minSpeechDuration, 0.15);
  EXPECT_DOUBLE_EQ(segmentation.minSilenceDuration, 0.75);
  EXPECT_DOUBLE_EQ(segmentation.maxSpeechDuration, 14.0);
  EXPECT_DOUBLE_EQ(segmentation.speechPadding, 0.1);
  EXPECT_FLOAT_EQ(segmentation.silenceThresholdForSplit, 0.3F);
  EXPECT_FALSE(segmentation.negativeThreshold);
  EXPECT_FLOAT_EQ(segmentation.negativeThresholdOffset, 0.15F);
  EXPECT_DOUBLE_EQ(segmentation.minSilenceAtMaxSpeech, 0.098);
  EXPECT_TRUE(segmentation.useMaxPossibleSilenceAtMaxSpeech);

  const VadState state = VadState::initial();
  EXPECT_EQ(state.hiddenState, std::vector<float>(128, 0.0F));
  EXPECT_EQ(state.cellState, std::vector<float>(128, 0.0F));
  EXPECT_EQ(state.context, std::vector<float>(64, 0.0F));
  // The expected value is brace-initialised, so this line depends on the member order of
  // VadStreamState.
  EXPECT_EQ(VadStreamState::initial(), (VadStreamState{VadState::initial(), false, std::nullopt, 0}));
}

TEST(VadTypesTest, EffectiveNegativeThreshold) {
  const VadSegmentationConfig config = VadSegmentationConfig::defaultConfig();
  // Without an explicit negative threshold the offset is subtracted: 0.85 - 0.15 = 0.70.
  EXPECT_NEAR(config.effectiveNegativeThreshold(0.85F), 0.70F, 1e-6);
  // Here 0.1 - 0.15 = -0.05, so the result is held at a floor of 0.01.
  EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.1F), 0.01F);
  VadSegmentationConfig explicitThreshold = config;
  // An explicit value bypasses both the offset and the floor, and is returned even when it lies
  // above the main threshold, as 0.4 does over 0.1.
  explicitThreshold.negativeThreshold = 0.4F;
  EXPECT_FLOAT_EQ(explicitThreshold.effectiveNegativeThreshold(0.85F), 0.4F);
  EXPECT_FLOAT_EQ(explicitThreshold.effectiveNegativeThreshold(0.1F), 0.4F);
}

TEST(VadTypesTest, CheckedConstructorRefusesValuesOutsideTheirRanges) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  // Infinity is a legal maximum while NaN is refused below, so a plain finiteness check would be
  // too strict.
  EXPECT_TRUE(std::isinf(makeWith(0.15, inf, 0.3F, std::nullopt).maxSpeechDuration));
  // Both ends of the range 0 to 1 are accepted.
  EXPECT_FLOAT_EQ(*makeWith(0.15, 14, 0.3F, 0.0F).negativeThreshold, 0.0F);
  EXPECT_FLOAT_EQ(*makeWith(0.15, 14, 1.0F, 1.0F).negativeThreshold, 1.0F);

  struct Refused {
    const char* field;
    double minSpeech, maxSpeech;
    float split;
    std::optional<float> negative;
    double minSilence;
  };
  // Each row spoils one field and keeps the others valid. The NaN rows matter because ordered
  // comparisons with NaN are false: a test for "below 0 or above 1" would let NaN through.
  for (const Refused& c : std::initializer_list<Refused>{
           {"maxSpeechDuration", 0.15, 0.0, 0.3F, std::nullopt, 0.75},
           {"minSpeechDuration", -0.01, 14, 0.3F, std::nullopt, 0.75},
           {"silenceThresholdForSplit", 0.15, 14, 1.5F, std::nullopt, 0.75},
           {"silenceThresholdForSplit", 0.15, 14, -0.1F, std::nullopt, 0.75},
           {"negativeThreshold", 0.15, 14, 0.3F, -0.1F, 0.75},
           {"negativeThreshold", 0.15, 14, 0.3F, 1.1F, 0.75},
           {"minSilenceDuration", 0.15, 14, 0.3F, std::nullopt, nan},
           {"maxSpeechDuration", 0.15, nan, 0.3F, std::nullopt, 0.75},
           {"silenceThresholdForSplit", 0.15, 14, std::nanf(""), std::nullopt, 0.75},
       }) {
    try {
      makeWith(c.minSpeech, c.maxSpeech, c.split, c.negative, c.minSilence);
      ADD_FAILURE() << "accepted a bad " << c.field;
    } catch (const std::invalid_argument& error) {
      // The exception type is the same for every field, so the message has to show which check
      // fired.
      EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
    }
  }
}

TEST(VadTypesTest, SegmentSampleConversionsTruncateEachEnd) {
  const VadSegment segment{1.23456, 2.0};
  // 1.23456 * 16000 = 19752.96, and the fraction is dropped.
  EXPECT_EQ(segment.startSample(16000), 19752);
  EXPECT_EQ(segment.endSample(16000), 32000);
  // The count is the difference of the truncated ends, 32000 - 19752 = 12248. Converting the
  // duration instead would give 0.76544 * 16000 = 12247.04, hence 12247, and disagree with the two
  // indices.
  EXPECT_EQ(segment.sampleCount(16000), 12248);
  EXPECT_DOUBLE_EQ(segment.duration(), 2.0 - 1.23456);
  EXPECT_EQ((VadSegment{-0.5, 0.0}).startSample(3), -1);  // toward zero, not down
  // Casting NaN or an oversized double to an integer is undefined behaviour in C++, so the range
  // has to be checked before the cast.
  EXPECT_THROW((VadSegment{std::nan(""), 1.0}).startSample(16000), std::out_of_range);
  EXPECT_THROW((VadSegment{0.0, 1e300}).endSample(16000), std::out_of_range);
}

TEST(VadTypesTest, StreamEventKindsAndErrorDescriptions) {
  const VadStreamEvent end{VadStreamEvent::Kind::speechEnd, 10, std::nullopt};
  EXPECT_TRUE(end.isEnd());
  EXPECT_FALSE(end.isStart());
  EXPECT_TRUE((VadStreamEvent{VadStreamEvent::Kind::speechStart, 0, 0.0}).isStart());

  EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
  EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
  const VadError failed = VadError::modelProcessingFailed("No VAD output");
  EXPECT_STREQ(failed.what(), "Model processing failed: No VAD output");
  EXPECT_EQ(failed.kind(), VadErrorKind::modelProcessingFailed);
  // The text form quotes the detail after the kind's name, unlike the sentence what() returns.
  EXPECT_EQ(failed.textForm(), "modelProcessingFailed(\"No VAD output\")");
}

}  // namespace
