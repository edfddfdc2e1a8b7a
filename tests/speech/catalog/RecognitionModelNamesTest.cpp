/*
 * Fixes which files each speech recognition model needs and how precision names turn into file
 * names. A precision is read from text by exact match, giving an empty optional for anything else,
 * and then selects an encoder file or a whole set. Most expectations are literal strings, so
 * renaming a constant's value in the catalog fails here instead of at download time. The stored
 * sets are also checked for being independent of the copies callers receive.
 */
#include "speech/catalog/RecognitionModelNames.hpp"

#include <gtest/gtest.h>

namespace vocastrand::catalog {
namespace {

namespace MN = ModelNames;

// The raw value and the file name use different separators: "int8-v2" selects Encoder_v2.mlmodelc.
// The underscore form "int8_v2" is therefore among the rejected texts.
TEST(ParakeetEncoderPrecisionTest, RawValuesMatchExactlyAndNameTheEncoder) {
  EXPECT_EQ(fromRawValue<ParakeetEncoderPrecision>(std::string_view("int8-v2")), ParakeetEncoderPrecision::int8V2);
  EXPECT_EQ(fromRawValue<ParakeetEncoderPrecision>(std::string_view("int8")), ParakeetEncoderPrecision::int8);
  EXPECT_EQ(fromRawValue<ParakeetEncoderPrecision>(std::string_view("int4")), ParakeetEncoderPrecision::int4);
  // Matching neither folds case nor trims: "int4 " with a trailing space is refused.
  for (const char* text : {"int8_v2", "INT8", "", "int4 "}) {
    EXPECT_EQ(fromRawValue<ParakeetEncoderPrecision>(std::string_view(text)), std::nullopt) << text;
  }
  const auto all = allCases<ParakeetEncoderPrecision>();
  // The arrays below have three entries and are read by index, so a new precision must stop the
  // test here.
  ASSERT_EQ(all.size(), 3u);
  const char* expected[] = {"Encoder.mlmodelc", "Encoder_v2.mlmodelc", "EncoderInt4.mlmodelc"};
  const char* raw[] = {"int8", "int8-v2", "int4"};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(encoderFileName(all[i]), expected[i]);
    EXPECT_EQ(rawValue(all[i]), raw[i]);
  }
}

TEST(RecognitionModelNamesTest, StoredSetsHoldTheirFiles) {
  // Whole sets are compared, so a superfluous file fails as surely as a missing one.
  // Near-identical rows are deliberate contrasts: the fused set lacks a separate encoder, the V3
  // set takes another joint model, and the three Cohere sets differ in the decoder alone. Passing
  // "int4" to SenseVoice gives the same set as passing nothing.
  const std::pair<FileSet, FileSet> cases[] = {
      {MN::ASR::requiredModels(), {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {MN::ASR::requiredModelsFused(), {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {MN::ASR::requiredModelsV3(ParakeetEncoderPrecision::int8V2),
       {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {MN::CTC::requiredModels(), {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
      {MN::TDTJa::requiredModels(), {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
      {MN::CohereTranscribe::requiredModels(), {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v3.mlmodelc", "vocab.json"}},
      {MN::CohereTranscribe::requiredModelsV2(), {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
      {MN::CohereTranscribe::requiredModelsLegacy(), {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}},
      {MN::SenseVoice::requiredModels(), {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {MN::SenseVoice::requiredModels("int4"), {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {MN::Canary::requiredModels(CanaryPrecision::fp16),
       {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
  // A stored set is handed out as a copy: changing it changes no later answer.
  FileSet copy = MN::ASR::requiredModels();
  copy.clear();
  // Four names must still be there after the caller's copy was emptied; a shared set would now
  // have none.
  EXPECT_EQ(MN::ASR::requiredModels().size(), 4u);
  // Two different repositories yield the same vocabulary name, so the name alone does not tell
  // which model it belongs to.
  EXPECT_EQ(MN::ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
  EXPECT_EQ(MN::ASR::vocabulary(Repo::parakeetV2), "parakeet_vocab.json");
}

TEST(RecognitionModelNamesTest, CanaryPrecisionRawValues) {
  // "Int8" differs from a valid value by one capital letter and is still refused.
  const std::pair<const char*, std::optional<CanaryPrecision>> cases[] = {
      {"int4", CanaryPrecision::int4}, {"fp16", CanaryPrecision::fp16}, {"int8", CanaryPrecision::int8},
      {"Int8", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fromRawValue<CanaryPrecision>(std::string_view(text)), expected) << text;
  EXPECT_EQ(rawValue(CanaryPrecision::fp16), "fp16");
}

TEST(RecognitionModelNamesTest, ParakeetUnifiedEncodersInsertTheSuffixUnchanged) {
  using MN::ParakeetUnified::streamingEncoderFile;
  // Building the name from "70_13_13" must give the same string as the stored constant, which
  // keeps the two from drifting apart.
  EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"), MN::ParakeetUnified::streamingEncoderInt8File);
  EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"), MN::ParakeetUnified::streamingEncoderFp16File);
  // The suffix is inserted without being checked: an empty one leaves its two surrounding
  // underscores side by side.
  EXPECT_EQ(streamingEncoderFile(UnifiedEncoderPrecision::int8, ""), "parakeet_unified_encoder_streaming__int8.mlmodelc");
  EXPECT_EQ(MN::ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::int8), "parakeet_unified_encoder_int8.mlmodelc");
  // Offline, fp16 is the unmarked form and carries no suffix, while int8 adds "_int8".
  EXPECT_EQ(MN::ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.mlmodelc");
  // No streaming encoder is ever required.
  for (const char* variant : {"offline-fp16", "streaming-int8", "offline"}) {
    for (const auto& name : MN::ParakeetUnified::requiredModels(variant)) {
      // Holds even for the variant called "streaming-int8", so a caller who wants a streaming
      // encoder has to name that file separately.
      EXPECT_EQ(name.find("streaming"), std::string::npos) << variant;
    }
  }
}

}  // namespace
}  // namespace vocastrand::catalog
