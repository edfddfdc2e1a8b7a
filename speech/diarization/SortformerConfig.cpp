#include "speech/diarization/SortformerConfig.hpp"

#include <algorithm>

#include "speech/catalog/DiarizationModelNames.hpp"

namespace vocastrand::diarization {

namespace Names = catalog::ModelNames::Sortformer;

SortformerConfig SortformerConfig::make(std::optional<Names::Variant> modelVariant, Names::ModelPrecision precision,
                                        std::int64_t chunkLen, std::int64_t chunkLeftContext,
                                        std::int64_t chunkRightContext, std::int64_t fifoLen, std::int64_t spkcacheLen,
                                        std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                        std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                        float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                        float minPosScoresRate, bool debugMode) {
  // The fixed fields are the same in every bundle.
  SortformerConfig config = Names::defaultConfiguration(Names::Variant::fastV2_1);
  config.modelVariant = modelVariant;
  config.precision = precision;
  config.chunkLen = chunkLen > 1 ? chunkLen : 1;
  config.chunkLeftContext = chunkLeftContext;
  config.chunkRightContext = chunkRightContext;
  config.fifoLen = fifoLen;
  config.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
  config.spkcacheLen = std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4);
  config.spkcacheUpdatePeriod = std::max(std::min(spkcacheUpdatePeriod, fifoLen + config.chunkLen), config.chunkLen);
  config.silenceThreshold = silenceThreshold;
  config.predScoreThreshold = predScoreThreshold;
  config.scoresBoostLatest = scoresBoostLatest;
  config.strongBoostRate = strongBoostRate;
  config.weakBoostRate = weakBoostRate;
  config.minPosScoresRate = minPosScoresRate;
  config.debugMode = debugMode;
  return config;
}

SortformerConfig SortformerConfig::defaultConfig() { return fastV2_1(); }
SortformerConfig SortformerConfig::fastV2() { return Names::defaultConfiguration(Names::Variant::fastV2); }
SortformerConfig SortformerConfig::fastV2_1() { return Names::defaultConfiguration(Names::Variant::fastV2_1); }
SortformerConfig SortformerConfig::balancedV2() { return Names::defaultConfiguration(Names::Variant::balancedV2); }
SortformerConfig SortformerConfig::balancedV2_1() { return Names::defaultConfiguration(Names::Variant::balancedV2_1); }
SortformerConfig SortformerConfig::highContextV2() { return Names::defaultConfiguration(Names::Variant::highContextV2); }
SortformerConfig SortformerConfig::highContextV2_1() {
  return Names::defaultConfiguration(Names::Variant::highContextV2_1);
}
SortformerConfig SortformerConfig::efficientV2_1() { return Names::defaultConfiguration(Names::Variant::efficientV2_1); }

}  // namespace vocastrand::diarization
