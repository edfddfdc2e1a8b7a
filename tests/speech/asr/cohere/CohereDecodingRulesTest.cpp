// The Cohere recognizer's fixed numbers and the rules of its decoding that need no model: the
// language prompts, errors, score penalties, n-gram bans, masks, token text, long-audio windows and
// the merge of token streams at a seam.
#include <gtest/gtest.h>

#include <set>

#include "platform/ml/Half.hpp"
#include "speech/asr/cohere/CohereAsrConfig.hpp"
#include "speech/asr/cohere/CoherePipeline.hpp"

namespace {

using namespace vocastrand::asr::cohere;
using Ids = std::vector<std::int64_t>;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayShapeConstraint;
using platform::ml::MLShapeRange;
namespace Config = CohereAsrConfig;

TEST(CohereAsrConfig, FourteenLanguagesWithTenIdPromptsThatDifferOnlyInTheLanguageToken) {
  const auto& languages = Config::allLanguages();
  ASSERT_EQ(languages.size(), 14u);
  EXPECT_EQ(languages.front(), Config::Language::english);
  EXPECT_EQ(languages.back(), Config::Language::korean);
  const auto english = Config::promptSequence(Config::Language::english);
  EXPECT_EQ(Ids(english.begin(), english.end()), (Ids{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
  std::set<std::string_view> codes;
  std::set<std::int64_t> tokens;
  for (const auto language : languages) {
    const auto prompt = Config::promptSequence(language);
    for (std::size_t i = 0; i < prompt.size(); ++i) {
      if (i == 4 || i == 5) {
        EXPECT_EQ(prompt[i], Config::tokenId(language));
      } else {
        EXPECT_EQ(prompt[i], english[i]) << i;
      }
    }
    EXPECT_EQ(Config::languageFromRawValue(Config::rawValue(language)), language);
    codes.insert(Config::rawValue(language));
    tokens.insert(Config::tokenId(language));
  }
  EXPECT_EQ(codes.size(), 14u);
  EXPECT_EQ(tokens.size(), 14u);
  EXPECT_EQ(Config::englishName(Config::Language::vietnamese), "Vietnamese");
  EXPECT_EQ(Config::tokenId(Config::Language::spanish), 169);
  EXPECT_EQ(Config::rawValue(Config::Language::greek), "el");
  for (const char* refused : {"EN", "", "eng", "en "}) EXPECT_FALSE(Config::languageFromRawValue(refused)) << refused;
}

TEST(CohereAsrConfig, ErrorsReadAsTheirPrefixAndMessage) {
  struct Case {
    CohereAsrError error;
    const char* description;
    const char* textForm;
  };
  const std::vector<Case> cases = {
      {CohereAsrError::modelNotFound("Invalid vocab.json format"), "Model not found: Invalid vocab.json format",
       R"(modelNotFound("Invalid vocab.json format"))"},
      {CohereAsrError::encodingFailed("x"), "Encoding failed: x", R"(encodingFailed("x"))"},
      {CohereAsrError::decodingFailed("y"), "Decoding failed: y", R"(decodingFailed("y"))"},
      {CohereAsrError::invalidInput("Audio too short to extract mel features"),
       "Invalid input: Audio too short to extract mel features", R"(invalidInput("Audio too short to extract mel features"))"},
      {CohereAsrError::generationFailed("z \"q\""), "Generation failed: z \"q\"", R"(generationFailed("z \"q\""))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(c.error.what()), c.description);
    EXPECT_EQ(c.error.textForm(), c.textForm);
  }
  EXPECT_EQ(cases[2].error.kind(), CohereAsrErrorKind::decodingFailed);
  EXPECT_EQ(cases[2].error.message(), "y");
}

TEST(CohereDecodingRules, RepetitionPenaltyDividesPositiveAndMultipliesNegativeScoresOncePerId) {
  std::vector<float> scores{2.4f, -2.4f, 1.0f, 0.0f, 5.0f};
  CoherePipeline::applyRepetitionPenalty(scores, Ids{0, 1, 1, 1, 3, 99, -1}, 1.2f);
  EXPECT_FLOAT_EQ(scores[0], 2.0f);
  EXPECT_FLOAT_EQ(scores[1], -2.88f);
  EXPECT_EQ(scores[2], 1.0f);
  EXPECT_EQ(scores[3], 0.0f);
  EXPECT_EQ(scores[4], 5.0f);
  std::vector<float> untouched{2.4f, -2.4f};
  CoherePipeline::applyRepetitionPenalty(untouched, Ids{0, 1}, 1.0f);
  CoherePipeline::applyRepetitionPenalty(untouched, Ids{}, 1.2f);
  EXPECT_EQ(untouched, (std::vector<float>{2.4f, -2.4f}));
}

TEST(CohereDecodingRules, NoRepeatNgramBansTheIdsThatWouldRepeatAnNgram) {
  struct Case {
    Ids history;
    int n;
    std::set<std::size_t> banned;
  };
  const std::vector<Case> cases = {
      {{5, 6, 7, 5, 6}, 3, {7}},
      {{5, 6, 7, 5, 6, 8, 5, 6}, 3, {7, 8}},
      {{1, 2, 1}, 2, {2}},
      {{1, 2, 3}, 1, {1, 2, 3}},
      {{1, 2, 3}, 0, {}},
      {{4}, 3, {}},          // shorter than n - 1
      {{4, 4}, 3, {}},       // a prefix but no earlier n-gram
      {{4, 4, 4}, 3, {4}},
      {{9, 30, 9}, 2, {30}}, // 30 is no valid index: nothing
  };
  for (const Case& c : cases) {
    std::vector<float> scores(10, 1.0f);
    CoherePipeline::applyNoRepeatNgram(scores, c.history, c.n);
    for (std::size_t id = 0; id < scores.size(); ++id) {
      EXPECT_EQ(scores[id], c.banned.count(id) ? -1e9f : 1.0f) << "n " << c.n << " id " << id;
    }
  }
}

TEST(CohereDecodingRules, BytePiecesAreReassembledAsUtf8AndControlPiecesSkipped) {
  const CoherePipeline::Vocabulary vocabulary{
      {2, "\u2581pad"},  {4, "\u2581start"}, {5, "<0xC3>"}, {6, "<0xA9>"},   {7, "\u2581caf"},  {8, "\u2581ok"},
      {9, "<|en|>"},     {10, ""},           {11, "<0x41>"}, {12, "<0xZZ>"}, {13, "<0x4>"},     {14, "\u2581a\u2581b\t"},
  };
  struct Case {
    Ids ids;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{7, 5, 6}, "caf\u00e9"},
      {{7, 5, 8}, "caf\uFFFD ok"},                 // a lone C3 before an ordinary piece
      {{5}, "\uFFFD"},
      {{2, 4, 9, 10, 99, 8}, "ok"},                 // ids <= 4, control, empty and unknown pieces
      {{11, 11}, "AA"},
      {{12, 13}, "<0xZZ><0x4>"},                    // not byte pieces: kept as they are
      {{14}, "a b"},                                // boundary marks become spaces, tab trimmed
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CoherePipeline::convertTokensToText(c.ids, vocabulary), c.text);
  EXPECT_EQ(CoherePipeline::parseByteFallback("<0xe9>"), std::uint8_t{0xE9});
  EXPECT_EQ(CoherePipeline::parseByteFallback("<0x0A>"), std::uint8_t{0x0A});
  for (const char* piece : {"<0xC3", "0xC3>>", "<0xC3> ", "<0xG1>", "<1xC3>", "<0x+1>"}) {
    EXPECT_FALSE(CoherePipeline::parseByteFallback(piece)) << piece;
  }
}

TEST(CohereDecodingRules, MergeKeepsTheLongestCommonRunOnceAndDropsThePrefixTailAfterIt) {
  struct Case {
    const char* what;
    Ids prefix;
    Ids suffix;
    Ids merged;
  };
  const std::vector<Case> cases = {
      {"overlap at the seam", {1, 2, 3, 4, 5, 6, 7}, {4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"the prefix tail after the run is dropped", {1, 2, 3, 4, 5, 6, 7, 99}, {4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"a run of 3 is too short", {1, 2, 3, 4, 5}, {3, 4, 5, 6}, {1, 2, 3, 4, 5, 3, 4, 5, 6}},
      {"empty prefix", {}, {4, 5, 6}, {4, 5, 6}},
      {"empty suffix", {4, 5, 6}, {}, {4, 5, 6}},
      {"two equal runs: the later one in the prefix cuts",
       {1, 2, 3, 4, 50, 1, 2, 3, 4, 60},
       {1, 2, 3, 4, 70},
       {1, 2, 3, 4, 50, 1, 2, 3, 4, 70}},
      {"nothing in common", {1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(c.prefix, c.suffix, 48, 4), c.merged) << c.what;
  }
  // Only the last 48 ids of the prefix and the first 48 of the suffix are compared: a common run
  // beyond them is not found.
  Ids prefix{1, 2, 3, 4};
  for (int i = 0; i < 48; ++i) prefix.push_back(100 + i);
  Ids joined = prefix;
  joined.insert(joined.end(), {1, 2, 3, 4});
  EXPECT_EQ(CoherePipeline::mergeTokenStreams(prefix, Ids{1, 2, 3, 4}, 48, 4), joined);
  // A cut that would reach past the window (tail + end in the suffix > w) joins without cutting.
  EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{1, 2, 3, 4, 9, 9}, Ids{0, 0, 1, 2, 3, 4}, 7, 4),
            (Ids{1, 2, 3, 4, 9, 9, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{1, 2, 3, 4, 9, 9}, Ids{0, 0, 1, 2, 3, 4}, 8, 4), (Ids{1, 2, 3, 4}));
}

TEST(CohereDecodingRules, LongAudioWindowsAre35SecondsEvery30) {
  using Bounds = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(CoherePipeline::windowBounds(560000), (Bounds{{0, 560000}}));
  EXPECT_EQ(CoherePipeline::windowBounds(560001), (Bounds{{0, 560000}, {480000, 560001}}));
  EXPECT_EQ(CoherePipeline::windowBounds(1040000), (Bounds{{0, 560000}, {480000, 1040000}}));
  EXPECT_EQ(CoherePipeline::windowBounds(1040001), (Bounds{{0, 560000}, {480000, 1040000}, {960000, 1040001}}));
  EXPECT_EQ(CoherePipeline::windowBounds(100), (Bounds{{0, 100}}));
}

std::vector<double> values(const MLMultiArray& array) {
  std::vector<double> all;
  for (std::int64_t i = 0; i < array.count(); ++i) all.push_back(array[i]);
  return all;
}

TEST(CohereDecodingRules, MasksAreZeroWhereAttendedAndMinus10000Elsewhere) {
  using V = std::vector<double>;
  const double x = -10000.0;
  for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
    const auto cross = CoherePipeline::buildCrossAttentionMask(6, 4, type);
    EXPECT_EQ(cross->shape(), (std::vector<std::int64_t>{1, 1, 1, 6}));
    EXPECT_EQ(cross->dataType(), type);
    EXPECT_EQ(values(*cross), (V{0, 0, 0, 0, x, x}));
    EXPECT_EQ(values(*CoherePipeline::buildCrossAttentionMask(3, 3, type)), (V{0, 0, 0}));
    EXPECT_EQ(values(*CoherePipeline::buildCrossAttentionMask(3, -2, type)), (V{x, x, x}));

    const auto staticMask = CoherePipeline::buildSelfAttentionMask(2, 5, true, type);
    EXPECT_EQ(staticMask->shape(), (std::vector<std::int64_t>{1, 1, 1, 5}));
    EXPECT_EQ(values(*staticMask), (V{0, 0, 0, x, x}));
    EXPECT_EQ(values(*CoherePipeline::buildSelfAttentionMask(4, 5, true, type)), (V{0, 0, 0, 0, 0}));
    const auto growing = CoherePipeline::buildSelfAttentionMask(3, 5, false, type);
    EXPECT_EQ(growing->shape(), (std::vector<std::int64_t>{1, 1, 1, 4}));
    EXPECT_EQ(values(*growing), (V{0, 0, 0, 0}));
  }
}

TEST(CohereDecodingRules, LogitsAreReadAsFloatsWhateverTheirElementType) {
  const std::vector<float> expected{2.5f, -1.0f, 0.125f, 7.0f};
  for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
                          MLMultiArrayDataType::int32}) {
    const auto array = MLMultiArray::make({1, 1, 4}, type);
    for (std::int64_t i = 0; i < 4; ++i) array->setValue(i, expected[static_cast<std::size_t>(i)]);
    const auto read = CoherePipeline::copyLogitsFloat32(*array);
    if (type == MLMultiArrayDataType::int32) {
      EXPECT_EQ(read, (std::vector<float>{2.0f, -1.0f, 0.0f, 7.0f}));
    } else {
      EXPECT_EQ(read, expected);
    }
  }
}

TEST(CohereDecodingRules, TheLargestExtentOfAFlexibleInput) {
  const std::vector<std::int64_t> shape{1, 8, 4, 128};
  MLMultiArrayShapeConstraint ranges;
  ranges.type = MLMultiArrayShapeConstraint::Type::range;
  ranges.sizeRangeForDimension = {{1, 1}, {8, 8}, {1, 108}, {128, 128}};
  MLMultiArrayShapeConstraint enumerated;
  enumerated.type = MLMultiArrayShapeConstraint::Type::enumerated;
  enumerated.enumeratedShapes = {{1, 8, 64, 128}, {1, 8, 108, 128}, {1, 8}};
  MLMultiArrayShapeConstraint shortEnumeration = enumerated;
  shortEnumeration.enumeratedShapes = {{1, 8}};
  MLMultiArrayShapeConstraint unbounded = ranges;
  unbounded.sizeRangeForDimension[2] = MLShapeRange{1, -1};
  MLMultiArrayShapeConstraint fewRanges = ranges;
  fewRanges.sizeRangeForDimension.resize(2);
  const MLMultiArrayShapeConstraint unspecified;
  EXPECT_EQ(CoherePipeline::maxExtent(shape, &ranges, 2), 108);
  EXPECT_EQ(CoherePipeline::maxExtent(shape, &enumerated, 2), 108);
  EXPECT_EQ(CoherePipeline::maxExtent(shape, &shortEnumeration, 2), 4);
  EXPECT_EQ(CoherePipeline::maxExtent(shape, &unbounded, 2), 4);
  EXPECT_EQ(CoherePipeline::maxExtent(shape, &fewRanges, 2), 4);
  EXPECT_EQ(CoherePipeline::maxExtent(shape, &unspecified, 2), 4);
  EXPECT_EQ(CoherePipeline::maxExtent(shape, nullptr, 3), 128);
  EXPECT_EQ(CoherePipeline::maxExtent(shape, &ranges, 4), 0);
  EXPECT_EQ(CoherePipeline::maxExtent(shape, &ranges, -1), 0);
}

TEST(CohereDecodingRules, EncoderFramesThatHoldAudio) {
  EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
  EXPECT_EQ(CoherePipeline::encoderValidFrames(100, 438, 3500, 438), 13);  // ceil(12.51)
  EXPECT_EQ(CoherePipeline::encoderValidFrames(1, 438, 3500, 438), 1);
  EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
  EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 300, 3500, 438), 300);
  EXPECT_EQ(CoherePipeline::describe(platform::ml::MLComputeUnits::cpuOnly), "cpu-only");
  EXPECT_EQ(CoherePipeline::describe(platform::ml::MLComputeUnits::cpuAndGPU), "cpu-gpu");
  EXPECT_EQ(CoherePipeline::describe(platform::ml::MLComputeUnits::all), "all");
  EXPECT_EQ(CoherePipeline::describe(platform::ml::MLComputeUnits::cpuAndNeuralEngine), "cpu-ane");
  EXPECT_EQ(CoherePipeline::describe(static_cast<platform::ml::MLComputeUnits>(9)), "unknown");
}

TEST(CohereDecodingRules, DecoderVariantsNameTheirFilesAndMasks) {
  using Variant = CoherePipeline::DecoderVariant;
  EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v3), "cohere_decoder_cache_external_v3.mlmodelc");
  EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v2), "cohere_decoder_cache_external_v2.mlmodelc");
  EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v1), "cohere_decoder_cache_external.mlmodelc");
  EXPECT_TRUE(CoherePipeline::usesStaticSelfMask(Variant::v3));
  EXPECT_TRUE(CoherePipeline::usesStaticSelfMask(Variant::v2));
  EXPECT_FALSE(CoherePipeline::usesStaticSelfMask(Variant::v1));
  EXPECT_EQ(CoherePipeline::variantName(Variant::v2), "v2");
}

}  // namespace
