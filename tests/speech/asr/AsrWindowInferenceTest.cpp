// The pieces of window inference that need no model: length policies, frame alignment, mel
// slicing for a ladder function, the declared mel length, and the two tests of empty-decode
// recovery (whether to prepare for it, whether a retry may replace the empty decode).
#include <gtest/gtest.h>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Policy = InferenceLengthPolicy;

TEST(AsrLengthPolicy, DescriptionsAndTheRecoveryOrder) {
  const struct {
    int raw;
    // The raw values combine as bits: 1, 2 and 4 are the single policies, so 5 is 1 + 4 and reads
    // "encoderFull+trimmedTail". Zero has no bit set and gets its own word.
    const char* text;
  } cases[] = {{0, "actual"},
               {1, "encoderFull"},
               {2, "preprocessorFull"},
               {4, "trimmedTail"},
               {5, "encoderFull+trimmedTail"},
               {6, "preprocessorFull+trimmedTail"},
               {7, "encoderFull+preprocessorFull+trimmedTail"}};
  for (const auto& c : cases) EXPECT_EQ(description(static_cast<Policy>(c.raw)), c.text);
  std::vector<int> order;
  for (const Policy policy : AsrManager::emptyDecodeRecoveryPolicies()) order.push_back(rawValue(policy));
  // The single policies come before the combinations, and both combinations include trimmedTail.
  // The value 7 has a description but is not among the retries.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 5, 6}));
  EXPECT_TRUE(contains(Policy::encoderFull | Policy::trimmedTail, Policy::trimmedTail));
  EXPECT_FALSE(contains(Policy::encoderFull, Policy::preprocessorFull));
}

TEST(AsrFrameAlignment, RoundsUpToWholeFramesWithinTheWindow) {
  const struct {
    std::size_t count;
    bool allowed;
    // The expected sizes are multiples of 1280 samples: 239000 fills 186 frames and part of
    // another, so it grows to 187 * 1280 = 239360, and 4800 grows to 4 * 1280 = 5120. Rounding
    // 239999 would give 240640, beyond 240000, so that input keeps its size, as does any row where
    // alignment is not allowed.
    std::size_t aligned;
  } cases[] = {{239000, true, 239360}, {240001, true, 240001}, {239999, true, 239999}, {4800, true, 5120},
               {5120, true, 5120},     {4800, false, 4800},    {239000, false, 239000}, {0, true, 0}};
  for (const auto& c : cases) {
    const std::vector<float> samples(c.count, 0.5F);
    const auto [aligned, length] = AsrManager::frameAlignedAudio(samples, c.allowed);
    EXPECT_EQ(aligned.size(), c.aligned) << c.count;
    EXPECT_EQ(length, static_cast<std::int64_t>(c.aligned)) << c.count;
    // The original samples must stay at the front, with the added ones all zero behind them.
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), aligned.begin()));
    EXPECT_TRUE(std::all_of(aligned.begin() + static_cast<std::ptrdiff_t>(c.count), aligned.end(),
                            [](float v) { return v == 0.0F; }));
  }
}

// A [1, bins, frames] mel whose value at (c, t) is 100c + t, laid out with padded strides.
std::shared_ptr<MLMultiArray> mel(std::int64_t bins, std::int64_t frames, std::int64_t frameStride = 1) {
  // Three unused elements follow each row, so code that assumes tightly packed rows reads wrong
  // values. With 10 frames and a frame stride of 2, a row spans 23 elements.
  const std::int64_t row = frames * frameStride + 3;
  auto array = MLMultiArray::make({1, bins, frames}, MLMultiArrayDataType::float32, {bins * row, row, frameStride});
  for (std::int64_t c = 0; c < bins; ++c) {
    for (std::int64_t t = 0; t < frames; ++t) {
      const std::int64_t index[] = {0, c, t};
      array->setValue(index, static_cast<double>(100 * c + t));
    }
  }
  return array;
}

std::shared_ptr<MLMultiArray> length(std::int32_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  array->setValue(0, value);
  return array;
}

TEST(AsrMelSlicing, KeepsTheFirstFramesOfEveryBinAndSharesTheRest) {
  // With stride 2, neighbouring frames are not adjacent in memory, so a slice that copies a block
  // of each row fails here while one that follows the strides passes.
  for (const std::int64_t stride : {1, 2}) {
    const auto source = mel(3, 10, stride);
    // The length of 7 differs from both the 10 source frames and the 4 kept ones, and slicing must
    // pass it on unchanged.
    const auto melLength = length(7);
    const MLDictionaryFeatureProvider provider({{"mel", source}, {"mel_length", melLength}});
    const auto sliced = AsrManager::slicingMel(provider, 4);
    const auto out = sliced.multiArray("mel");
    EXPECT_EQ(out->shape(), (std::vector<std::int64_t>{1, 3, 4}));
    for (std::int64_t c = 0; c < 3; ++c) {
      // The slice is read by a running index over rows of four: bin 2, frame 3 is index 11 and
      // must hold 203.
      for (std::int64_t t = 0; t < 4; ++t) EXPECT_EQ(out->value(c * 4 + t), 100 * c + t) << stride;
    }
    EXPECT_EQ(sliced.multiArray("mel_length"), melLength);  // the same array, not a copy
    // Already the right length, or no mel at all: unchanged.
    EXPECT_EQ(AsrManager::slicingMel(provider, 10).multiArray("mel"), source);
    const MLDictionaryFeatureProvider noMel({{"mel_length", melLength}});
    EXPECT_EQ(AsrManager::slicingMel(noMel, 4).featureNames(), std::set<std::string>{"mel_length"});
  }
}

TEST(AsrMelSlicing, RefusesShapesAndTypesItCannotSlice) {
  // Each row breaks one condition: a first dimension other than 1, fewer frames than the 4
  // requested, and an element type other than float32. The message prints the type as its number,
  // 65568 for float32 and 131104 for int32.
  const struct {
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType type;
    const char* message;
  } cases[] = {
      {{2, 3, 10}, MLMultiArrayDataType::float32, "ASR processing failed: Cannot slice mel [2, 3, 10] of type 65568 to 4 frames"},
      {{1, 3, 2}, MLMultiArrayDataType::float32, "ASR processing failed: Cannot slice mel [1, 3, 2] of type 65568 to 4 frames"},
      {{1, 3, 10}, MLMultiArrayDataType::int32, "ASR processing failed: Cannot slice mel [1, 3, 10] of type 131104 to 4 frames"},
  };
  for (const auto& c : cases) {
    const MLDictionaryFeatureProvider provider({{"mel", MLMultiArray::make(c.shape, c.type)}});
    const auto error = testsupport::thrownBy<ASRError>([&] { (void)AsrManager::slicingMel(provider, 4); });
    // Stops the test when nothing was thrown, because the next lines dereference error.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
    EXPECT_STREQ(error->what(), c.message);
  }
  // A mel of two dimensions is left alone.
  const auto flat = MLMultiArray::make({3, 10}, MLMultiArrayDataType::float32);
  EXPECT_EQ(AsrManager::slicingMel(MLDictionaryFeatureProvider({{"mel", flat}}), 4).multiArray("mel"), flat);
}

TEST(AsrMelLength, DeclaringTheFullLengthSetsTheMelsFrameCount) {
  const auto source = mel(2, 9);
  // The mel has 9 frames but its length says 3; the declared length must become 9 while the mel
  // itself is passed on as the same array.
  const auto declared = AsrManager::declaringFullMelLength(MLDictionaryFeatureProvider({{"mel", source}, {"mel_length", length(3)}}));
  const auto melLength = declared.multiArray("mel_length");
  EXPECT_EQ(melLength->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(melLength->value(0), 9);
  EXPECT_EQ(declared.multiArray("mel"), source);
  // Without a length there is nothing to declare.
  const auto unchanged = AsrManager::declaringFullMelLength(MLDictionaryFeatureProvider({{"mel", source}}));
  EXPECT_EQ(unchanged.featureNames(), std::set<std::string>{"mel"});
}

TEST(AsrEmptyDecodeRecovery, OnlyLongEnoughAndLoudEnoughAudioIsPreparedFor) {
  // Constant samples make the loudness equal to the given value, whether it is taken as mean
  // magnitude or as root mean square. The rows can therefore sit just either side of the limit, at
  // 0.0029 and 0.0031.
  const auto level = [](std::size_t count, float value) { return std::vector<float>(count, value); };
  const struct {
    std::vector<float> samples;
    // Kept apart from the buffer size, since a buffer of 40000 samples with only 31999 real ones
    // must still count as too short.
    std::int64_t actualLength;
    bool recover;
  } cases[] = {
      {level(32000, 0.0031F), 32000, true},
      {level(32000, 0.0029F), 32000, false},   // too quiet
      {level(31999, 0.5F), 31999, false},      // too short
      {level(40000, 0.5F), 31999, false},      // too short by its actual length
      {level(240000, 0.0031F), 240000, true},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(AsrManager::shouldRecoverEmptyDecode(cases[k].samples, cases[k].actualLength), cases[k].recover) << k;
  }
  // Only the first actualLength samples count: loud tail, silent head.
  std::vector<float> tail(64000, 0.0F);
  // The first 40000 samples are silent and the last 24000 are loud. A length of 40000 sees only
  // silence, while 64000 takes in the tail, whose mean magnitude of 0.1875 over the whole buffer
  // is far above the limit.
  std::fill(tail.begin() + 40000, tail.end(), 0.5F);
  EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(tail, 40000));
  EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(tail, 64000));
}

TEST(AsrEmptyDecodeRecovery, ARetryIsCredibleWithTwoTokensOfMeanConfidenceAtLeastSevenTenths) {
  // Confidences and token count are set separately so that they can disagree, as in the last case;
  // the token id 5 is just a filler.
  const auto hypothesis = [](std::vector<float> confidences, std::size_t tokens) {
    TdtHypothesis made;
    made.ySequence.assign(tokens, 5);
    made.tokenConfidences = std::move(confidences);
    return made;
  };
  // Sits on both limits at once, two tokens and a mean of 0.7, so both are inclusive.
  EXPECT_TRUE(AsrManager::recoveryIsCredible(hypothesis({0.7F, 0.7F}, 2)));
  // The mean is about 0.73, so a single token at 0.5 does not rule the retry out.
  EXPECT_TRUE(AsrManager::recoveryIsCredible(hypothesis({0.9F, 0.5F, 0.8F}, 3)));
  EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({0.68F, 0.70F}, 2)));  // mean 0.69
  // High confidence does not make up for having only one token.
  EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({0.95F}, 1)));
  // Two tokens without any confidences leave no mean to judge, and the retry is refused.
  EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({}, 2)));
}

}  // namespace
