// The Canary recognizer's data and pure functions: languages and task prompts, segmentation
// settings, the window plan of long audio, seam merging, segment packing and the arg-max.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ml/HalfConversion.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/canary/CanaryManager.hpp"

namespace {

using namespace vocastrand::asr;
using namespace vocastrand::asr::canary;
using vocastrand::catalog::allCases;
using vocastrand::catalog::fromRawValue;
using vocastrand::catalog::rawValue;
using Tokens = std::vector<std::int64_t>;

// One expected language, written out by hand so that the enum's raw values and token ids are
// checked against literals and not against themselves.
struct LanguageRow {
  CanaryLanguage language;
  const char* code;
  std::int32_t token;
};

const std::vector<LanguageRow>& languageTable() {
  using L = CanaryLanguage;
  // The row order matters: the first test compares row i with the i-th enum case, so a new
  // language must go in at the same position in both.
  static const std::vector<LanguageRow> rows{
      {L::bulgarian, "bg", 46},   {L::croatian, "hr", 58},  {L::czech, "cs", 59},      {L::danish, "da", 60},
      {L::dutch, "nl", 62},       {L::english, "en", 64},   {L::estonian, "et", 66},   {L::finnish, "fi", 70},
      {L::french, "fr", 71},      {L::german, "de", 78},    {L::greek, "el", 79},      {L::hungarian, "hu", 89},
      {L::italian, "it", 99},     {L::latvian, "lv", 117},  {L::lithuanian, "lt", 120}, {L::maltese, "mt", 127},
      {L::polish, "pl", 150},     {L::portuguese, "pt", 151}, {L::romanian, "ro", 154}, {L::russian, "ru", 157},
      {L::slovak, "sk", 167},     {L::slovenian, "sl", 168}, {L::spanish, "es", 171},  {L::swedish, "sv", 175},
      {L::ukrainian, "uk", 192}};
  return rows;
}

TEST(CanaryConfigTest, TheTwentyFiveLanguagesKeepTheirOrderCodesAndTokens) {
  const auto cases = allCases<CanaryLanguage>();
  // An assertion that stops the test, because the loop below indexes the table by the enum's case
  // count.
  ASSERT_EQ(cases.size(), languageTable().size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LanguageRow& row = languageTable()[i];
    SCOPED_TRACE(row.code);
    EXPECT_EQ(cases[i], row.language);
    EXPECT_EQ(rawValue(row.language), row.code);
    EXPECT_EQ(fromRawValue<CanaryLanguage>(std::string_view(row.code)), row.language);
    EXPECT_EQ(tokenId(row.language), row.token);
    std::string upper = row.code;
    // This arithmetic holds only for the letters a to z, which is all the codes contain. The
    // upper-case form must not parse, since raw values are case-sensitive.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(fromRawValue<CanaryLanguage>(std::string_view(upper)), std::nullopt);
  }
  EXPECT_EQ(fromRawValue<CanaryLanguage>(std::string_view("xx")), std::nullopt);
  EXPECT_EQ(fromRawValue<CanaryPrecision>(std::string_view("fp16")), CanaryPrecision::fp16);
  EXPECT_EQ(fromRawValue<CanaryPrecision>(std::string_view("FP16")), std::nullopt);
}

TEST(CanaryConfigTest, EveryTrainedPairHasItsPromptAndOtherPairsAreRefused) {
  for (const LanguageRow& source : languageTable()) {
    for (const LanguageRow& target : languageTable()) {
      SCOPED_TRACE(std::string(source.code) + "->" + target.code);
      // Of the 25 × 25 = 625 pairs, 25 keep the language and 48 more have English on one side, so
      // 73 must yield a prompt and the other 552 must throw.
      const bool trained = source.language == target.language || source.language == CanaryLanguage::english ||
                           target.language == CanaryLanguage::english;
      for (const bool pnc : {true, false}) {
        if (trained) {
          // Only three of the ten ids vary: the source token at index 4, the target token at index
          // 5, and 5 or 6 at index 6 for pnc on or off.
          EXPECT_EQ(CanaryConfig::makePrompt(source.language, target.language, pnc),
                    (std::vector<std::int32_t>{16053, 7, 4, 16, source.token, target.token, pnc ? 5 : 6, 9, 11, 13}));
          continue;
        }
        try {
          CanaryConfig::makePrompt(source.language, target.language, pnc);
          // Reached only if makePrompt returned. ADD_FAILURE records the failure without throwing,
          // so the handler below does not swallow it.
          ADD_FAILURE() << "an untrained pair was accepted";
        } catch (const ASRError& error) {
          EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
          // Searches within the message instead of comparing it whole, so text around this
          // sentence does not break the test.
          EXPECT_NE(std::string(error.what())
                        .find("canary-1b-v2 only supports translation to or from English; " + std::string(source.code) +
                              "\u2192" + target.code + " is not a trained task"),
                    std::string::npos)
              << error.what();
        }
      }
    }
  }
  // Ties the ready-made constant to the general function, so that changing one without the other
  // fails.
  EXPECT_EQ(CanaryConfig::makePrompt(CanaryLanguage::english, CanaryLanguage::english, true),
            CanaryConfig::promptEnTranscribePnc);
  EXPECT_EQ(CanaryConfig::makePrompt(CanaryLanguage::ukrainian, CanaryLanguage::english, false),
            (std::vector<std::int32_t>{16053, 7, 4, 16, 192, 64, 6, 9, 11, 13}));
}

TEST(CanaryConfigTest, SegmentationSettingsTakeTheMinimumSilenceAndRefuseANegativeOne) {
  // Zero is the lowest accepted value. Only the minimum silence follows the argument; the other
  // settings must be the same in both rounds.
  for (const double minSilence : {0.0, 0.5}) {
    const auto config = CanaryConfig::vadSegmentation(minSilence);
    EXPECT_EQ(config.minSilenceDuration, minSilence);
    EXPECT_EQ(config.minSpeechDuration, 0.15);
    // Infinity means that no speech length reaches the maximum.
    EXPECT_TRUE(std::isinf(config.maxSpeechDuration) && config.maxSpeechDuration > 0);
    EXPECT_EQ(config.speechPadding, 0.1);
    EXPECT_EQ(config.silenceThresholdForSplit, 0.3F);
    EXPECT_FALSE(config.negativeThreshold.has_value());
    EXPECT_EQ(config.negativeThresholdOffset, 0.15F);
    EXPECT_EQ(config.minSilenceAtMaxSpeech, 0.098);
    EXPECT_TRUE(config.useMaxPossibleSilenceAtMaxSpeech);
  }
  EXPECT_THROW(CanaryConfig::vadSegmentation(-0.1), std::invalid_argument);
  // NaN needs its own case: every ordered comparison with it is false, so a bare check for less
  // than zero would let it through.
  EXPECT_THROW(CanaryConfig::vadSegmentation(std::nan("")), std::invalid_argument);
}

TEST(CanaryLongAudioTest, WindowsStartAtMultiplesOfTheHopAndTheLastEndsAtTheEnd) {
  // A window holds 240000 samples and the hop is 192000, so neighbours share 48000. Two windows
  // reach exactly 192000 + 240000 = 432000 samples; one sample more opens a third at 384000. Empty
  // audio still gives one window, an empty one.
  const struct {
    std::int64_t samples;
    std::vector<SampleRange> windows;
  } cases[] = {
      {0, {{0, 0}}},
      {240000, {{0, 240000}}},
      {240001, {{0, 240000}, {192000, 240001}}},
      {432000, {{0, 240000}, {192000, 432000}}},
      {432001, {{0, 240000}, {192000, 432000}, {384000, 432001}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(CanaryManager::overlappingWindows(c.samples), c.windows);
  }
}

TEST(CanaryLongAudioTest, SeamsMergeOnTheFirstLongestCommonRunAndNeverShortenThePrefix) {
  // Where a run is found, the result is the whole prefix followed by what comes after the run in
  // the suffix. In the first case 3, 4, 5, 6 match and 7, 8 are appended. Without a run the two
  // are simply joined, even if that repeats tokens.
  const struct {
    Tokens prefix, suffix, merged;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3}, {2, 3, 9}, {1, 2, 3, 2, 3, 9}},                           // a run of 2 is too short
      {{10, 11, 12, 13, 99}, {10, 11, 12, 13, 14}, {10, 11, 12, 13, 99, 14}},  // the prefix keeps 99
      {{}, {5, 6}, {5, 6}},
      {{5, 6}, {}, {5, 6}},
  };
  for (const auto& c : cases) {
    // The last two arguments are the number of tokens compared on each side of the seam and the
    // shortest run that counts as a match.
    EXPECT_EQ(CanaryManager::mergeTokenStreams(c.prefix, c.suffix, 32, 4), c.merged);
  }
  // The first met of two equally long runs: tail position order, so [1,2,3,4] (tail 0..3) matches
  // head 5..8 before [5,6,7,8] (tail 5..8) matches head 0..3.
  EXPECT_EQ(CanaryManager::mergeTokenStreams(Tokens{1, 2, 3, 4, 50, 5, 6, 7, 8}, Tokens{5, 6, 7, 8, 60, 1, 2, 3, 4, 70}, 32, 4),
            (Tokens{1, 2, 3, 4, 50, 5, 6, 7, 8, 70}));
}

TEST(CanaryLongAudioTest, OnlyThirtyTwoTokensOnEachSideOfTheSeamAreCompared) {
  // Forty distinct tokens, 100 to 139, so the run 136 to 139 can match in one place only and lies
  // within the last 32.
  Tokens prefix;
  for (std::int64_t t = 100; t < 140; ++t) prefix.push_back(t);
  // A run that starts at suffix position 32 is not found; at position 28 it is.
  for (const std::size_t at : {std::size_t{28}, std::size_t{32}}) {
    // The filler 7 does not occur in the prefix, so it cannot lengthen the run. From position 28
    // the four tokens fill 28 to 31, the last places compared; from 32 they lie wholly outside.
    Tokens suffix(at, 7);
    for (std::int64_t t = 136; t < 140; ++t) suffix.push_back(t);
    suffix.push_back(500);
    const Tokens merged = CanaryManager::mergeTokenStreams(prefix, suffix, 32, 4);
    Tokens expected = prefix;
    // With the run found, the 28 fillers before it are dropped and only 500 is added. Otherwise
    // all 37 suffix tokens follow, repeating 136 to 139.
    if (at == 28) {
      expected.push_back(500);
    } else {
      expected.insert(expected.end(), suffix.begin(), suffix.end());
    }
    EXPECT_EQ(merged, expected) << at;
  }
  // The prefix side too: a run more than 32 tokens before the prefix's end is not seen.
  Tokens old{1, 2, 3, 4};
  // The 32 nines fill the whole compared tail and push 1, 2, 3, 4 out of it, so all five suffix
  // tokens are appended: 36 + 5 = 41.
  old.insert(old.end(), 32, 9);
  EXPECT_EQ(CanaryManager::mergeTokenStreams(old, Tokens{1, 2, 3, 4, 8}, 32, 4).size(), old.size() + 5);
}

TEST(CanaryLongAudioTest, SegmentsArePackedIntoGroupsOfAtMostOneWindow) {
  // A group runs from its first range's start to its last range's end, silence between them
  // included. In the first case the third range would stretch the group to 300000 samples, over
  // the limit of 240000, so it starts a new one.
  const struct {
    std::vector<SampleRange> ranges;
    std::vector<SampleRange> groups;
  } cases[] = {
      {{{0, 100000}, {150000, 200000}, {250000, 300000}}, {{0, 200000}, {250000, 300000}}},
      {{{10, 100}, {200, 240010}}, {{10, 240010}}},  // ends exactly 240000 after the group's start
      {{{10, 100}, {200, 240011}}, {{10, 100}, {200, 240011}}},
      {{{0, 300000}, {300000, 310000}}, {{0, 300000}, {300000, 310000}}},  // a long range stays whole
      {{{5, 5}, {7, 6}, {20, 30}}, {{20, 30}}},                            // empty ranges skipped
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CanaryManager::packSegments(c.ranges, 240000), c.groups);
  // Ranges must come in order of their start; one that steps back is refused, not sorted.
  const std::vector<SampleRange> backwards{{1000, 2000}, {10, 500}};
  EXPECT_THROW(CanaryManager::packSegments(backwards, 240000), std::invalid_argument);
}

TEST(CanaryArgmaxTest, TheFirstOfEqualMaximaWinsInEveryElementType) {
  using platform::ml::MLMultiArray;
  using platform::ml::MLMultiArrayDataType;
  // Small whole numbers, which each of the four element types holds exactly, so the two fives at 1
  // and 3 stay equal after conversion.
  const std::vector<float> values{-2.0F, 5.0F, 1.0F, 5.0F, -7.0F};
  for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64,
                          MLMultiArrayDataType::int32}) {
    auto array = MLMultiArray::make({1, 5}, type);
    for (std::int64_t i = 0; i < 5; ++i) array->setValue(i, values[static_cast<std::size_t>(i)]);
    EXPECT_EQ(CanaryManager::argmax(*array), 1) << platform::ml::dataTypeName(type);
  }
  // Even when no value exceeds negative infinity the answer must be a valid index, here the first.
  auto lowest = MLMultiArray::make({3}, MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < 3; ++i) lowest->setValue(i, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(CanaryManager::argmax(*lowest), 0);
  // A NaN must not win over the infinities, nor disturb the choice of the first element.
  lowest->setValue(2, std::nan(""));
  EXPECT_EQ(CanaryManager::argmax(*lowest), 0);
}

}  // namespace
