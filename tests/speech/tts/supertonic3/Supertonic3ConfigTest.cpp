// The engine's vocabulary: configuration file, voices, estimator variants, voice-style files and
// the error messages.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/tts/supertonic3/Supertonic3Config.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"
#include "speech/tts/supertonic3/Supertonic3VoiceStyle.hpp"
#include "tests/support/Supertonic3Forge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::tts::supertonic3;
using testsupport::thrownBy;
using Kind = Supertonic3ErrorKind;

TEST(Supertonic3ConfigTest, DecodesTheFourKeysAndRefusesIncompleteFiles) {
  // The four values all differ from the defaults checked below, so a decoder that fell back to
  // them would fail here. The unknown keys "extra" and "other" must be ignored, not refused.
  const auto config = Supertonic3Config::decode(
      R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256, "extra": 1},
          "ttl": {"chunk_compress_factor": 3, "latent_dim": 8}, "other": [1, 2]})");
  EXPECT_EQ(config.ae.sampleRate, 24000);
  EXPECT_EQ(config.ae.baseChunkSize, 256);
  EXPECT_EQ(config.ttl.chunkCompressFactor, 3);
  EXPECT_EQ(config.ttl.latentDim, 8);
  // Encoding and decoding again must give an equal value, which ties the key names written by
  // encode() to those that decode() reads.
  EXPECT_EQ(Supertonic3Config::decode(config.encode()), config);

  const auto defaults = Supertonic3Config::defaults();
  EXPECT_EQ(defaults.ae.sampleRate, 44100);
  EXPECT_EQ(defaults.ae.baseChunkSize, 512);
  EXPECT_EQ(defaults.ttl.chunkCompressFactor, 6);
  EXPECT_EQ(defaults.ttl.latentDim, 24);

  // Besides a missing block, the cases are a missing key inside a block, a number given as a
  // string, a number with a fraction, a top-level array and text that is not JSON. None may be
  // patched up with a default here; the model store does that for the whole configuration.
  const char* const broken[] = {
      R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}})",  // "ttl" is required
      R"({"ae": {"sample_rate": 44100}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
      R"({"ae": {"sample_rate": "44100", "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
      R"({"ae": {"sample_rate": 44100.5, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
      R"([1, 2])",
      "not json",
  };
  // Every failure arrives as std::invalid_argument, whether the text cannot be parsed or a key is
  // wrong, so callers need to handle only that type.
  for (const char* text : broken) EXPECT_THROW(Supertonic3Config::decode(text), std::invalid_argument) << text;

  // Sizes out of range are refused by name.
  const std::pair<const char*, const char*> outOfRange[] = {
      {R"({"ae": {"sample_rate": 0, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
       R"("sample_rate" in "ae" must be from 1 to 16777216 (is 0))"},
      {R"({"ae": {"sample_rate": 44100, "base_chunk_size": -512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
       R"("base_chunk_size" in "ae" must be from 1 to 16777216 (is -512))"},
      {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 9e15, "latent_dim": 24}})",
       R"("chunk_compress_factor" in "ttl" must be from 1 to 16777216 (is 9000000000000000))"},
      {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 16777217}})",
       R"("latent_dim" in "ttl" must be from 1 to 16777216 (is 16777217))"},
  };
  // Both ends of the range are probed: 0 and -512 lie below it, and 16777217 is one past the upper
  // limit. 9e15 is a whole number despite its exponent, so it gets past the integer check that
  // stops 44100.5 and fails on size; the message prints it in plain digits.
  for (const auto& [text, message] : outOfRange) {
    const auto error = thrownBy<std::invalid_argument>([&] { Supertonic3Config::decode(text); });
    ASSERT_TRUE(error) << text;
    EXPECT_STREQ(error->what(), message);
  }
}

TEST(Supertonic3ConfigTest, ConstantsAndLanguages) {
  namespace K = Supertonic3Constants;
  // The order matters as well as the count, because the unsupported-language message lists the
  // codes in a fixed sequence from "en" to "na".
  ASSERT_EQ(K::availableLanguages.size(), 32u);
  EXPECT_EQ(K::availableLanguages.front(), "en");
  EXPECT_EQ(K::availableLanguages[2], "ja");
  EXPECT_EQ(K::availableLanguages.back(), "na");
  EXPECT_TRUE(K::isAvailableLanguage("vi"));
  // Codes are matched case-sensitively, so a caller has to pass them in lower case.
  EXPECT_FALSE(K::isAvailableLanguage("EN"));
  EXPECT_FALSE(K::isAvailableLanguage("xx"));
  EXPECT_TRUE(K::isCJKLanguage("ko"));
  EXPECT_TRUE(K::isCJKLanguage("ja"));
  // Only Korean and Japanese are confirmed as CJK here. "zh" is not among the 32 available
  // languages, and the predicate answers false for it.
  EXPECT_FALSE(K::isCJKLanguage("zh"));
  // Both chunk limits below, 57 for CJK and 70 for Latin text, stay under this fixed text length
  // of 128.
  EXPECT_EQ(K::textTFixed, 128);
  EXPECT_EQ(K::maxChunkLengthCJK, 57);
  EXPECT_EQ(K::maxChunkLengthLatin, 70);
  EXPECT_EQ(K::defaultTotalSteps, 8);
  EXPECT_FLOAT_EQ(K::defaultSpeed, 1.05F);
  EXPECT_FLOAT_EQ(K::defaultSilenceDuration, 0.05F);
  EXPECT_EQ(computeUnitsName(platform::ml::MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
  // A value outside the enumerators must still produce a name instead of failing.
  EXPECT_EQ(computeUnitsName(static_cast<platform::ml::MLComputeUnits>(9)), "unknown");
}

TEST(Supertonic3ConfigTest, VoicesAndEstimatorVariants) {
  // fromName() accepts either case, while fromRawValue() wants the exact spelling: "f2" is found
  // by the first and rejected by the second. An unknown name gives nullopt, not an exception.
  EXPECT_EQ(Supertonic3Voices::fromName("f2"), Supertonic3Voice::f2);
  EXPECT_EQ(Supertonic3Voices::fromName("M3"), Supertonic3Voice::m3);
  EXPECT_EQ(Supertonic3Voices::fromRawValue("f2"), std::nullopt);
  EXPECT_EQ(Supertonic3Voices::fromRawValue("F2"), Supertonic3Voice::f2);
  EXPECT_EQ(Supertonic3Voices::fromName("x9"), std::nullopt);
  EXPECT_EQ(Supertonic3Voices::defaultVoice, Supertonic3Voice::m1);
  EXPECT_EQ(Supertonic3Voices::fileName(Supertonic3Voice::m1), "voice_styles/M1.json");
  // The ten cases run from F1 to M5, so code that lists the voices sees the F voices first.
  const auto all = vocastrand::catalog::allCases<Supertonic3Voice>();
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(Supertonic3Voices::rawValue(all.front()), "F1");
  EXPECT_EQ(Supertonic3Voices::rawValue(all.back()), "M5");

  using Q = Supertonic3Quantization;
  using VE = Supertonic3VectorEstimator;
  // The variant string joins the kind, "ane" or "dyn", to the quantization. The fp16 estimator has
  // no such string, and nullopt is what selects it when models are downloaded.
  const std::pair<VE, std::optional<std::string>> variants[] = {
      {VE::defaultChoice(), "ane-int4"}, {VE::aneBucketed(Q::int8), "ane-int8"}, {VE::dynamic(Q::int6), "dyn-int6"},
      {VE::dynamic(Q::int4), "dyn-int4"}, {VE::fp16Dynamic(), std::nullopt},
  };
  for (const auto& [option, variant] : variants) EXPECT_EQ(option.downloadVariant(), variant);
  EXPECT_EQ(VE::defaultChoice(), VE::aneBucketed(Q::int4));
  // Equality looks at both parts: these two differ only in quantization, the next two only in
  // kind.
  EXPECT_NE(VE::dynamic(Q::int8), VE::dynamic(Q::int4));
  EXPECT_NE(VE::dynamic(Q::int8), VE::aneBucketed(Q::int8));
}

TEST(Supertonic3ConfigTest, EveryErrorMessage) {
  using E = Supertonic3Error;
  // The rows follow the order of the error kinds, which the loop below relies on, so a new kind
  // needs its row at the matching place.
  const std::pair<E, std::string> cases[] = {
      {E::modelFileNotFound("Vocoder.mlmodelc"), "Supertonic3 model file not found: Vocoder.mlmodelc"},
      {E::corruptedModel("A.mlmodelc", "bad"), "Supertonic3 model appears corrupted: A.mlmodelc (bad)"},
      {E::downloadFailed("offline"), "Supertonic3 download failed: offline"},
      {E::unsupportedLanguage("xx"),
       "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
       "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
      {E::voiceStyleLoadFailed("/v/M1.json", "gone"), "Supertonic3 voice style load failed at /v/M1.json: gone"},
      {E::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {1, 50, 128}),
       "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]"},
      {E::unicodeIndexerLoadFailed("x"), "Supertonic3 unicode_indexer.json load failed: x"},
      {E::configLoadFailed("y"), "Supertonic3 tts.json load failed: y"},
      {E::textTooLong(140, 128), "Supertonic3 input chunk has 140 chars; max chunk length is 128."},
      {E::inferenceFailed("vocoder", "missing 'wav' output"), "Supertonic3 vocoder inference failed: missing 'wav' output"},
      {E::invalidTensorShape("t", "[1]", "len=2"), "Supertonic3 t tensor shape mismatch: expected [1], got len=2"},
      {E::notInitialized(), "Supertonic3 manager has not been initialized. Call initialize() first."},
      {E::emptyText(), "Supertonic3 received empty text after normalization."},
  };
  // Counts through the kinds from 0 to 12 in step with the table; textTooLong, for example, must
  // be 8. Reordering the enumeration breaks this check even when every message is still right.
  int kind = 0;
  for (const auto& [error, message] : cases) {
    EXPECT_EQ(error.what(), message);
    EXPECT_EQ(static_cast<int>(error.kind()), kind++);
  }
  // The text form quotes strings, leaves integers bare and drops the parentheses when an error
  // carries no values.
  EXPECT_EQ(E::inferenceFailed("vocoder", "x").textForm(), "inferenceFailed(\"vocoder\", \"x\")");
  EXPECT_EQ(E::notInitialized().textForm(), "notInitialized");
  EXPECT_EQ(E::textTooLong(3, 2).textForm(), "textTooLong(3, 2)");
}

TEST(Supertonic3ConfigTest, VoiceStylesLoadFlattenedAndRefuseOtherShapes) {
  testsupport::TempDir dir;
  // The style takes its name from the file name without the extension, hence "F3".
  const auto good = dir.write("F3.json", testsupport::supertonic3VoiceStyleJson(0.5F));
  const auto style = Supertonic3VoiceStyle::load(good);
  EXPECT_EQ(style.name, "F3");
  EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
  EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
  // The nested arrays are flattened to the product of their dims: 50 x 256 = 12800 values here and
  // 8 x 16 = 128 for the other array.
  ASSERT_EQ(style.ttlValues.size(), 50u * 256u);
  ASSERT_EQ(style.dpValues.size(), 128u);
  EXPECT_FLOAT_EQ(style.ttlValues[0], 0.5F);
  EXPECT_FLOAT_EQ(style.ttlValues[257], 0.5F + 0.257F);  // row 1, column 1: row-major order
  // The raw file contents are also decoded on their own, to show that encoding loses nothing,
  // including the type string that the loaded style is not asked for.
  const auto data = Supertonic3VoiceStyleData::decode(testsupport::readFile(good));
  EXPECT_EQ(Supertonic3VoiceStyleData::decode(data.encode()), data);
  EXPECT_EQ(data.styleTtl.type, "float32");

  struct Case {
    const char* name;
    std::string contents;
    Kind kind;
    std::string prefix;
  };
  // Two of the shapes hold the right number of values and must still fail: {50, 256} has the same
  // 12800 as {1, 50, 256}, and {1, 8, 16, 1} the same 128 as {1, 8, 16}. Comparing element counts
  // alone would let both through.
  const Case cases[] = {
      {"narrow ttl", testsupport::supertonic3VoiceStyleJson(0.5F, {1, 50, 128}), Kind::voiceStyleShapeMismatch,
       "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]"},
      {"ttl without batch", testsupport::supertonic3VoiceStyleJson(0.5F, {50, 256}), Kind::voiceStyleShapeMismatch,
       "Supertonic3 voice style style_ttl shape mismatch"},
      {"dp", testsupport::supertonic3VoiceStyleJson(0.5F, {1, 50, 256}, {1, 8, 16, 1}), Kind::voiceStyleShapeMismatch,
       "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8, 16, 1]"},
      {"not json", "{style", Kind::voiceStyleLoadFailed, "Supertonic3 voice style load failed at "},
      {"no dp", R"({"style_ttl": {"data": [], "dims": [1, 50, 256], "type": "f"}})", Kind::voiceStyleLoadFailed,
       "Supertonic3 voice style load failed at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases reuse one file name, so each write replaces the contents of the case before.
    const auto file = dir.write("bad.json", c.contents);
    const auto error = thrownBy<Supertonic3Error>([&] { Supertonic3VoiceStyle::load(file); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_TRUE(std::string(error->what()).starts_with(c.prefix)) << error->what();
    // Shape errors name the array, but load errors name the file and then the stage, so the path
    // and "decode: " must follow the prefix. Only the start is compared, because the rest is the
    // detail of the particular failure.
    if (c.kind == Kind::voiceStyleLoadFailed) {
      EXPECT_TRUE(std::string(error->what()).starts_with(c.prefix + file.string() + ": decode: ")) << error->what();
    }
  }
  // A file that does not exist ends in the same error type and prefix as one that cannot be
  // decoded, with its path in the message.
  const auto missing = thrownBy<Supertonic3Error>([&] { Supertonic3VoiceStyle::load(dir / "M9.json"); });
  ASSERT_TRUE(missing);
  EXPECT_TRUE(std::string(missing->what()).starts_with("Supertonic3 voice style load failed at " + (dir / "M9.json").string() + ": "));
}

}  // namespace
