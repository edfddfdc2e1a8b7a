#pragma once
// The Sortformer diarizer's configuration: which bundle it runs and the streaming geometry
// (chunk, context, FIFO and speaker-cache lengths in encoder frames), the mel front end and the
// speaker-cache scoring constants; with the configuration each bundle was exported with
// (defaultConfiguration), whether a configuration fits a bundle, and which bundle it names. The
// bundles' variants, precisions and file names are the model catalogue's
// (speech/catalog/SortformerNames.hpp, speech/catalog/DiarizationModelNames.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include "speech/catalog/SortformerNames.hpp"

namespace vocastrand::diarization {

struct SortformerConfig {
  std::optional<catalog::ModelNames::Sortformer::Variant> modelVariant;
  catalog::ModelNames::Sortformer::ModelPrecision precision = catalog::ModelNames::Sortformer::ModelPrecision::fp16;
  std::int64_t numSpeakers = 0;
  std::int64_t preEncoderDims = 0;
  std::int64_t subsamplingFactor = 0;
  std::int64_t chunkLen = 0;
  std::int64_t chunkLeftContext = 0;
  std::int64_t chunkRightContext = 0;
  std::int64_t fifoLen = 0;
  std::int64_t spkcacheLen = 0;
  std::int64_t spkcacheUpdatePeriod = 0;
  std::int64_t spkcacheSilFramesPerSpk = 0;
  bool debugMode = false;
  std::int64_t sampleRate = 0;
  std::int64_t melWindow = 0;
  std::int64_t melStride = 0;
  std::int64_t melFeatures = 0;
  float silenceThreshold = 0;
  float predScoreThreshold = 0;
  float scoresBoostLatest = 0;
  float strongBoostRate = 0;
  float weakBoostRate = 0;
  float minPosScoresRate = 0;
  std::int64_t maxIndex = 0;

  // A custom configuration: the fixed fields take the bundles' values (4 speakers, 512-wide
  // embeddings, subsampling 8, 16 kHz, 400/160-sample mel window and hop, 128 bands, maxIndex
  // 99999) and three fields are clamped: chunkLen to at least 1; spkcacheLen to at least
  // (spkcacheSilFramesPerSpk + 1) × 4; spkcacheUpdatePeriod to at most fifoLen + chunkLen and at
  // least chunkLen. Defined in the diarization library.
  static SortformerConfig make(std::optional<catalog::ModelNames::Sortformer::Variant> modelVariant = std::nullopt,
                               catalog::ModelNames::Sortformer::ModelPrecision precision =
                                   catalog::ModelNames::Sortformer::ModelPrecision::fp16,
                               std::int64_t chunkLen = 6, std::int64_t chunkLeftContext = 1,
                               std::int64_t chunkRightContext = 7, std::int64_t fifoLen = 40,
                               std::int64_t spkcacheLen = 188, std::int64_t spkcacheUpdatePeriod = 31,
                               float silenceThreshold = 0.2F, std::int64_t spkcacheSilFramesPerSpk = 3,
                               float predScoreThreshold = 0.25F, float scoresBoostLatest = 0.05F,
                               float strongBoostRate = 0.75F, float weakBoostRate = 1.5F,
                               float minPosScoresRate = 0.5F, bool debugMode = false);

  // The configuration each published bundle was exported with; defaultConfig() is fastV2_1().
  static SortformerConfig defaultConfig();
  static SortformerConfig fastV2();
  static SortformerConfig fastV2_1();
  static SortformerConfig balancedV2();
  static SortformerConfig balancedV2_1();
  static SortformerConfig highContextV2();
  static SortformerConfig highContextV2_1();
  static SortformerConfig efficientV2_1();

  // subsamplingFactor × melStride / sampleRate in single precision (0.08 s).
  float frameDurationSeconds() const noexcept {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  // Mel frames of one model input chunk (core and both contexts), and of its core.
  std::int64_t chunkMelFrames() const noexcept {
    return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
  }
  std::int64_t coreFrames() const noexcept { return chunkLen * subsamplingFactor; }
  // Same chunk size in mel frames, FIFO and speaker-cache lengths.
  bool isCompatible(const SortformerConfig& other) const noexcept {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
  }

  bool operator==(const SortformerConfig&) const = default;
};

// The configuration the variant's bundle was exported with: the variant, fp16, and the
// streaming geometry of the bundle (chunkLen, chunkRightContext, fifoLen, spkcacheUpdatePeriod
// differ between bundles; the other fields are the ones every bundle shares).
SortformerConfig defaultConfiguration(catalog::ModelNames::Sortformer::Variant variant);
// True when the configuration's window ((chunkLen + both contexts) × subsamplingFactor, in input
// frames), FIFO and speaker cache match the variant's bundle. A window that does not fit in 64
// bits matches no bundle.
bool isCompatible(catalog::ModelNames::Sortformer::Variant variant, const SortformerConfig& config);
// The bundle file the configuration names (its variant in its precision); none when it names no
// variant.
std::optional<std::string> bundle(const SortformerConfig& config);

}  // namespace vocastrand::diarization
