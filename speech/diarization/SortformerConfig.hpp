#pragma once
// The Sortformer diarizer's configuration: which bundle it runs and the streaming geometry
// (chunk, context, FIFO and speaker-cache lengths in encoder frames), the mel front end and the
// speaker-cache scoring constants. The defaults that belong to each bundle come from
// ModelNames::Sortformer::defaultConfiguration (speech/catalog/DiarizationModelNames.hpp).

#include <cstdint>
#include <optional>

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

  bool operator==(const SortformerConfig&) const = default;
};

}  // namespace vocastrand::diarization
