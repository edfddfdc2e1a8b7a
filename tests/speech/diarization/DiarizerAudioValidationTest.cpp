// The chunked diarizer's error texts and its audio and embedding checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "speech/diarization/AudioValidation.hpp"
#include "speech/diarization/DiarizerError.hpp"

namespace {

using namespace vocastrand::diarization;

TEST(DiarizerErrorTest, EveryCaseDescribesItself) {
  const std::vector<std::pair<DiarizerError, std::string>> cases = {
      {DiarizerError::processingFailed("x"), "Processing failed: x"},
      {DiarizerError::notInitialized(), "Diarization system not initialized. Call initialize() first."},
      {DiarizerError::modelDownloadFailed(), "Failed to download required models."},
      {DiarizerError::modelCompilationFailed(), "Failed to compile CoreML models."},
      {DiarizerError::embeddingExtractionFailed(), "Failed to extract speaker embedding from audio."},
      {DiarizerError::invalidAudioData(), "Invalid audio data provided."},
      {DiarizerError::memoryAllocationFailed(), "Failed to allocate ANE-aligned memory."},
      {DiarizerError::invalidArrayBounds(), "Array bounds exceeded for zero-copy view."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(std::string(error.what()), text);
  // textForm() writes the case as source text, with the argument quoted and its inner quotes
  // escaped; a case without an argument is its bare name, with no parentheses. message() gives the
  // argument alone, without the prefix that what() puts before it.
  EXPECT_EQ(DiarizerError::processingFailed("a \"b\"").textForm(), R"(processingFailed("a \"b\""))");
  EXPECT_EQ(DiarizerError::notInitialized().textForm(), "notInitialized");
  EXPECT_EQ(DiarizerError::processingFailed("x").message(), "x");
}

// Samples of the given count whose RMS is `rms` (a square wave of ±rms).
std::vector<float> squareWave(std::size_t count, float rms) {
  std::vector<float> samples(count);
  // Each square equals rms * rms whatever its sign, so the root of the mean is rms for odd counts
  // such as 15999 too. A count of zero gives an empty vector.
  for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 == 0 ? rms : -rms;
  return samples;
}

TEST(DiarizerAudioValidationTest, AudioIssuesComeInCheckOrder) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    float duration;
    std::vector<std::string> issues;
  };
  const std::string tooShort = "Audio too short (minimum 1 second)";
  const std::string quiet = "Audio too quiet or silent";
  // Empty input fails every check at once, which fixes the order: length, presence, loudness. Both
  // limits are inclusive: 16000 samples make exactly one second and pass, 15999 make 0.9999375 s
  // and fail; an RMS of 0.01 passes and 0.0099 does not.
  const std::vector<Case> cases = {
      {"none", {}, 0.0F, {tooShort, "No audio data", quiet}},
      {"one second", squareWave(16000, 0.5F), 1.0F, {}},
      {"just short", squareWave(15999, 0.5F), 15999.0F / 16000.0F, {tooShort}},
      {"two seconds of zeros", std::vector<float>(32000, 0.0F), 2.0F, {quiet}},
      {"RMS exactly 0.01", squareWave(16000, 0.01F), 1.0F, {}},
      {"RMS just below 0.01", squareWave(16000, 0.0099F), 1.0F, {quiet}},
      {"48 kHz audio is read as 16 kHz", squareWave(48000, 0.5F), 3.0F, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No sample rate is passed, so the duration is the sample count over 16000: 48000 samples
    // count as three seconds, whatever rate they were recorded at.
    const auto result = AudioValidation::validateAudio(c.samples);
    EXPECT_FLOAT_EQ(result.durationSeconds, c.duration);
    EXPECT_EQ(result.issues, c.issues);
    EXPECT_EQ(result.isValid, c.issues.empty());
  }
}

TEST(DiarizerAudioValidationTest, EmbeddingsNeedFiniteValuesAndANormAboveOneTenth) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>{}));
  // The norm of (0.05, 0.05) is about 0.071, under the limit of 0.1; that of (0.1, 0.1) in the
  // next check is about 0.141 and passes, although no single value exceeds 0.1.
  EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>{0.05F, 0.05F}));
  EXPECT_TRUE(AudioValidation::validateEmbedding(std::vector<float>{0.1F, 0.1F}));
  EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>{1.0F, nan}));
  // An infinite value makes the norm infinite, which is above 0.1, so the norm check alone would
  // let this through. The separate test for finite values has to refuse it.
  EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>{-inf, 1.0F}));
  EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.0F)));
  EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>{0.1F}));  // norm exactly 0.1
}

}  // namespace
