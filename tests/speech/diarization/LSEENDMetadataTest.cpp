// LS-EEND geometry from a model's "config" metadata: both key spellings, the derived sizes, the
// checks that refuse geometry the family cannot work with, and the family's error texts.
#include "speech/diarization/LSEENDMetadata.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech/diarization/LSEENDError.hpp"
#include "tests/support/LSEENDForge.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using testsupport::thrownBy;

// The tiny geometry written with lower-case underscore keys, plus a key the record ignores.
const char* snakeConfig() {
  // The context_size of 9 is the smallest value that a subsampling of 10 permits, so these numbers
  // sit right on that limit. Tests that need a bad config parse this text and change one key.
  return R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 4, "sample_rate": 8000,
             "max_nspks": 5, "hop_length": 80, "win_length": 200, "n_mels": 23, "context_size": 9,
             "subsampling": 10, "conv_delay": 9, "n_units": 16, "n_heads": 4, "enc_n_layers": 2,
             "dec_n_layers": 1, "conv_kernel_size": 3, "model_family": "eend"})";
}

TEST(LSEENDMetadataTest, SnakeCaseAndFieldNamesDecodeToTheSameRecord) {
  const auto snake = LSEENDMetadata::fromConfigJSON(snakeConfig());
  EXPECT_EQ(snake, testsupport::tinyLSEENDMetadata());
  EXPECT_EQ(snake.encNLayers, 2);
  EXPECT_FLOAT_EQ(snake.frameDurationSeconds, 0.1F);
  // Going through toJSON covers encoding as well as the second key spelling, since the text it
  // writes carries the field names themselves.
  const auto camel = LSEENDMetadata::fromConfigJSON(testsupport::tinyLSEENDMetadata().toJSON());
  EXPECT_EQ(camel, snake);
  // Encoding writes the sixteen field names in field order.
  const auto encoded = nlohmann::ordered_json::parse(snake.toJSON());
  // The keys are read from an ordered_json, which keeps them as written; a plain nlohmann::json
  // object would sort them by name and hide the field order.
  std::vector<std::string> keys;
  for (const auto& item : encoded.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"chunkSize", "frameDurationSeconds", "maxSpeakers", "sampleRate", "maxNspks",
                                            "hopLength", "winLength", "nMels", "contextSize", "subsampling",
                                            "convDelay", "nUnits", "nHeads", "encNLayers", "decNLayers",
                                            "convKernelSize"}));
}

TEST(LSEENDMetadataTest, KeysReachFieldsByWordCase) {
  // Underscores mark where a word starts and a run of them counts as one, so chunk__size still
  // finds chunkSize. The whole key has to match: capitals, an extra word or a missing last letter
  // give no field.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"enc_n_layers", "encNLayers"}, {"encNLayers", "encNLayers"}, {"max_nspks", "maxNspks"},
      {"frame_duration_seconds", "frameDurationSeconds"}, {"ENC_N_LAYERS", std::nullopt},
      {"enc_n_layers_x", std::nullopt}, {"chunk__size", "chunkSize"}, {"n_mel", std::nullopt},
  };
  for (const auto& [key, field] : cases) EXPECT_EQ(lseendFieldForKey(key), field) << key;
}

TEST(LSEENDMetadataTest, DerivedSizes) {
  auto m = testsupport::tinyLSEENDMetadata();
  // The transform size is the window rounded up to a power of two: 400 gives 512, 512 stays, 513
  // jumps to 1024. Zero and negative windows give 0.
  const std::pair<std::int64_t, std::int64_t> windows[] = {{400, 512}, {512, 512}, {513, 1024}, {1, 1}, {0, 0}, {-3, 0}};
  for (const auto& [win, fft] : windows) {
    m.winLength = win;
    EXPECT_EQ(m.nFFT(), fft) << win;
  }
  m.chunkSize = 1;
  m.subsampling = 10;
  // Set directly on the record, a context of 7 escapes the check in fromConfigJSON, which would
  // demand at least 9 for this subsampling.
  m.contextSize = 7;
  // One window spans (chunkSize − 1) · subsampling + 2 · contextSize + 1 mel frames, here 0 · 10 +
  // 14 + 1 = 15.
  EXPECT_EQ(m.melFrames(), 15);
  m.nUnits = 18;
  m.nHeads = 4;
  // The division drops the remainder: 18 / 4 gives 4.
  EXPECT_EQ(m.headDim(), 4);
  EXPECT_EQ(testsupport::tinyLSEENDMetadata().melFrames(), 9 * 10 + 18 + 1);
}

TEST(LSEENDMetadataTest, UnusableGeometryIsRefusedNamingTheField) {
  struct Case {
    const char* key;
    nlohmann::json value;
    const char* expected;
  };
  // Each value breaks one rule. With 32 heads over 16 units the head size would be 0. With 1 << 22
  // units it is 4194304 / 4 = 1048576, which appears twice in the refused shape, and the message
  // names nHeads although n_units was changed. The string "23" and the fraction 8000.5 are
  // refused, not converted.
  const Case cases[] = {
      {"n_heads", 0, "Unsupported LS-EEND model metadata: `nHeads` must be at least 1 (is 0)"},
      {"n_heads", 32, "Unsupported LS-EEND model metadata: `nHeads` must not exceed nUnits (32 > 16)"},
      {"chunk_size", -1, "Unsupported LS-EEND model metadata: `chunkSize` must be at least 1 (is -1)"},
      {"conv_delay", -2, "Unsupported LS-EEND model metadata: `convDelay` must be 0 or more (is -2)"},
      {"hop_length", std::int64_t(1) << 40, "Unsupported LS-EEND model metadata: `hopLength` is too large (1099511627776)"},
      {"max_nspks", 9223372036854775807LL, "Unsupported LS-EEND model metadata: `maxNspks` is too large (9223372036854775807)"},
      {"n_units", 1 << 22, "Unsupported LS-EEND model metadata: `nHeads` makes a tensor of shape [2, 1, 4, 1048576, 1048576] that is too large"},
      {"frame_duration_seconds", 0, "Unsupported LS-EEND model metadata: `frameDurationSeconds` must be a positive number"},
      {"context_size", 3, "Unsupported LS-EEND model metadata: `contextSize` must be at least subsampling − 1 (is 3)"},
      {"n_mels", "23", "The `config` in model metadata holds a non-integer `nMels`"},
      {"sample_rate", 8000.5, "The `config` in model metadata holds a non-integer `sampleRate`"},
  };
  for (const auto& c : cases) {
    // Parsing afresh for each case keeps an earlier bad value from leaking into the next one.
    auto config = nlohmann::json::parse(snakeConfig());
    // The key must use the underscore spelling of the base config, so that it replaces the entry
    // and does not add a second one for the same field.
    config[c.key] = c.value;
    const auto error = thrownBy<LSEENDError>([&] { LSEENDMetadata::fromConfigJSON(config.dump()); });
    // Stops the test here, because the lines below dereference error.
    ASSERT_TRUE(error) << c.key;
    EXPECT_EQ(error->kind(), LSEENDErrorKind::initializationFailed);
    EXPECT_STREQ(error->what(), c.expected) << c.key;
  }
  auto missing = nlohmann::json::parse(snakeConfig());
  missing.erase("conv_kernel_size");
  const auto error = thrownBy<LSEENDError>([&] { LSEENDMetadata::fromConfigJSON(missing.dump()); });
  ASSERT_TRUE(error);
  // The message gives the field name even though the config was written with underscore keys.
  EXPECT_STREQ(error->what(), "The `config` in model metadata has no `convKernelSize`");
  // Text that does not parse also surfaces as an LSEENDError, not as the JSON library's own
  // exception.
  const auto notJson = thrownBy<LSEENDError>([] { LSEENDMetadata::fromConfigJSON("{chunk_size: 10"); });
  ASSERT_TRUE(notJson);
  EXPECT_STREQ(notJson->what(), "The `config` in model metadata is not a JSON object");
}

// what() gives the bare message, while textForm() puts the kind's name in front and the message in
// quotes and parentheses. A kind without a message, such as notInitialized, prints as its name
// alone.
TEST(LSEENDMetadataTest, ErrorsCarryTheirMessageAlone) {
  EXPECT_STREQ(LSEENDError::inputSizeMismatch(3, 10).what(), "Input size mismatch: new=3 expected=10");
  EXPECT_EQ(LSEENDError::inputSizeMismatch(3, 10).textForm(), "invalidInputSize(\"Input size mismatch: new=3 expected=10\")");
  EXPECT_STREQ(LSEENDError::inferenceFailed("x").what(), "x");
  EXPECT_EQ(LSEENDError::notInitialized().message(), "");
  EXPECT_EQ(LSEENDError::notInitialized().textForm(), "notInitialized");
}

}  // namespace
