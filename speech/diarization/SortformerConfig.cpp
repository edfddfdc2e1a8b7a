/*
 * Builds diarizer configurations for the model bundles and tests a configuration against them. One
 * table gives the four streaming lengths that vary by variant; defaultConfiguration joins them to
 * the shared values, and the named factories go through it. make starts from the same defaults,
 * overwrites the adjustable fields and clamps three of them. The compatibility test compares sizes
 * with the same table, so a change to a bundle's lengths there reaches both the defaults and the
 * test.
 */
#include "speech/diarization/SortformerConfig.hpp"

#include <algorithm>

#include "speech/catalog/DiarizationModelNames.hpp"

namespace vocastrand::diarization {

namespace Names = catalog::ModelNames::Sortformer;

namespace {

// The streaming geometry that differs between the bundles.
struct Geometry {
  // Field order matters, because geometry() fills the struct by position: {6, 7, 188, 144} is
  // chunkLen 6, chunkRightContext 7, fifoLen 188 and spkcacheUpdatePeriod 144.
  std::int64_t chunkLen;
  std::int64_t chunkRightContext;
  std::int64_t fifoLen;
  std::int64_t spkcacheUpdatePeriod;
};

Geometry geometry(Names::Variant variant) {
  switch (variant) {
    case Names::Variant::balancedV2:
    case Names::Variant::balancedV2_1:
      return {6, 7, 188, 144};
    case Names::Variant::highContextV2:
    case Names::Variant::highContextV2_1:
      return {340, 40, 40, 340};
    case Names::Variant::efficientV2_1:
      return {25, 7, 40, 31};
    case Names::Variant::fastV2:
    case Names::Variant::fastV2_1:
      // The fast variants take the return after the switch, which also answers for any value that
      // matches no case.
      break;
  }
  return {6, 7, 40, 31};
}

constexpr std::int64_t kSubsamplingFactor = 8;
constexpr std::int64_t kChunkLeftContext = 1;
constexpr std::int64_t kSpeakerCacheLength = 188;

}  // namespace

SortformerConfig defaultConfiguration(Names::Variant variant) {
  const Geometry g = geometry(variant);
  SortformerConfig config;
  config.modelVariant = variant;
  config.precision = Names::ModelPrecision::fp16;
  config.numSpeakers = 4;
  config.preEncoderDims = 512;
  config.subsamplingFactor = kSubsamplingFactor;
  config.chunkLen = g.chunkLen;
  config.chunkLeftContext = kChunkLeftContext;
  config.chunkRightContext = g.chunkRightContext;
  config.fifoLen = g.fifoLen;
  config.spkcacheLen = kSpeakerCacheLength;
  config.spkcacheUpdatePeriod = g.spkcacheUpdatePeriod;
  config.spkcacheSilFramesPerSpk = 3;
  config.debugMode = false;
  config.sampleRate = 16000;
  // At 16000 samples a second the 400-sample window spans 25 ms and the 160-sample stride 10 ms.
  config.melWindow = 400;
  config.melStride = 160;
  config.melFeatures = 128;
  config.silenceThreshold = 0.2f;
  config.predScoreThreshold = 0.25f;
  config.scoresBoostLatest = 0.05f;
  config.strongBoostRate = 0.75f;
  config.weakBoostRate = 1.5f;
  config.minPosScoresRate = 0.5f;
  config.maxIndex = 99999;
  return config;
}

// The window is compared as a total, so a different split of the same length passes: chunkLen 7
// with right context 6 matches a fast bundle's 6 and 7. spkcacheUpdatePeriod is not compared.
bool isCompatible(Names::Variant variant, const SortformerConfig& config) {
  const Geometry g = geometry(variant);
  // The window in input frames, computed without overflow: a configuration whose window does
  // not fit in 64 bits matches no bundle.
  std::int64_t contextSum = 0;
  std::int64_t window = 0;
  // Each builtin returns true on overflow and the || stops there, so a later step works on a sum
  // that fitted. Plain signed arithmetic would be undefined on overflow.
  if (__builtin_add_overflow(config.chunkLen, config.chunkLeftContext, &contextSum) ||
      __builtin_add_overflow(contextSum, config.chunkRightContext, &contextSum) ||
      __builtin_mul_overflow(contextSum, config.subsamplingFactor, &window)) {
    return false;
  }
  // For a fast bundle this is 8 × (6 + 1 + 7) = 112 frames; for a high-context one, 8 × (340 + 1 +
  // 40) = 3048.
  const std::int64_t bundleWindow = kSubsamplingFactor * (g.chunkLen + kChunkLeftContext + g.chunkRightContext);
  return window == bundleWindow && config.fifoLen == g.fifoLen && config.spkcacheLen == kSpeakerCacheLength;
}

std::optional<std::string> bundle(const SortformerConfig& config) {
  if (!config.modelVariant) return std::nullopt;
  return Names::fileName(*config.modelVariant, config.precision);
}

SortformerConfig SortformerConfig::make(std::optional<Names::Variant> modelVariant, Names::ModelPrecision precision,
                                        std::int64_t chunkLen, std::int64_t chunkLeftContext,
                                        std::int64_t chunkRightContext, std::int64_t fifoLen, std::int64_t spkcacheLen,
                                        std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                        std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                        float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                        float minPosScoresRate, bool debugMode) {
  // The fixed fields are the same in every bundle.
  SortformerConfig config = defaultConfiguration(Names::Variant::fastV2_1);
  // This replaces the variant the defaults brought in, even with none, so a custom configuration
  // does not name the fastV2_1 bundle by accident.
  config.modelVariant = modelVariant;
  config.precision = precision;
  // This clamp must come before the update period's, which uses the clamped chunkLen for both of
  // its limits.
  config.chunkLen = chunkLen > 1 ? chunkLen : 1;
  config.chunkLeftContext = chunkLeftContext;
  config.chunkRightContext = chunkRightContext;
  config.fifoLen = fifoLen;
  config.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
  // With 3 silence frames per speaker the floor is (3 + 1) × 4 = 16, so a requested 10 becomes 16
  // and 188 stays.
  config.spkcacheLen = std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4);
  // The upper limit is applied first and the lower one last, so the lower one wins if they
  // conflict. With fifoLen 40 and chunkLen 6, a request of 144 becomes 46 and one of 3 becomes 6.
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
SortformerConfig SortformerConfig::fastV2() { return defaultConfiguration(Names::Variant::fastV2); }
SortformerConfig SortformerConfig::fastV2_1() { return defaultConfiguration(Names::Variant::fastV2_1); }
SortformerConfig SortformerConfig::balancedV2() { return defaultConfiguration(Names::Variant::balancedV2); }
SortformerConfig SortformerConfig::balancedV2_1() { return defaultConfiguration(Names::Variant::balancedV2_1); }
SortformerConfig SortformerConfig::highContextV2() { return defaultConfiguration(Names::Variant::highContextV2); }
SortformerConfig SortformerConfig::highContextV2_1() {
  return defaultConfiguration(Names::Variant::highContextV2_1);
}
SortformerConfig SortformerConfig::efficientV2_1() { return defaultConfiguration(Names::Variant::efficientV2_1); }

}  // namespace vocastrand::diarization
