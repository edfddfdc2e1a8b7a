#pragma once
// The fixed numbers of custom-vocabulary biasing: the keyword spotter's token ids and score
// thresholds, the rescorer's similarity thresholds, weights and vocabulary-size tiers, and five
// tuning values that the environment may override (VOCAS_CBW_TAPER_PIVOT, VOCAS_CBW_TAPER_EXP,
// VOCAS_SPOTTER_MIN_SIM, VOCAS_SPOTTER_MIN_SIM_MULTI, VOCAS_SPOTTER_RESCUE).
//
// The overrides are read once per process, on first use, and kept; a later change of the
// environment does not reach them (tests call resetEnvironmentOverrides() after changing it).
#include <cstdint>
#include <optional>
#include <string>

namespace vocastrand::asr::ctc::ContextBiasingConstants {

// Token ids.
inline constexpr std::int64_t wildcardTokenId = -1;  // stands for one or more frames of anything
inline constexpr std::int64_t defaultBlankId = 1024;

// Spotter scores.
inline constexpr float defaultMinSpotterScore = -15.0F;
inline constexpr float defaultMinVocabCtcScore = -12.0F;
inline constexpr std::int64_t baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0F;

// Log-probabilities.
inline constexpr float ctcTemperature = 1.0F;
inline constexpr float blankBias = 0.0F;

// Similarity.
inline constexpr float minSimilarityFloor = 0.5F;
inline constexpr float defaultMinSimilarity = 0.52F;
inline constexpr float defaultMinCombinedConfidence = 0.54F;
inline constexpr float lengthRatioThreshold = 0.75F;
inline constexpr float shortWordSimilarity = 0.8F;
inline constexpr std::int64_t shortWordMaxLength = 4;
inline constexpr float stopwordSpanSimilarity = 0.85F;

// Weights.
inline constexpr float defaultCbw = 3.0F;
inline constexpr float defaultAlpha = 0.5F;
inline constexpr double defaultMarginSeconds = 0.1;

// Vocabulary size.
inline constexpr std::int64_t largeVocabThreshold = 10;
inline constexpr std::int64_t extraLargeVocabThreshold = 100;

// Rescorer.
inline constexpr std::int64_t defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr bool useBkTree = false;
inline constexpr std::int64_t bkTreeMaxDistance = 3;

struct VocabSizeConfig {
  float minSimilarity = 0;
  float cbw = 0;
  bool operator==(const VocabSizeConfig&) const = default;
};

// Up to 10 terms 0.5, up to 100 terms 0.55, more 0.6; always weight 4.5.
VocabSizeConfig rescorerConfig(std::int64_t vocabSize);

// The environment-backed defaults (the value of the variable when it parses, else the default).
std::int64_t defaultShortTermCbwTaperPivot();            // VOCAS_CBW_TAPER_PIVOT, else 1
float defaultShortTermCbwTaperExponent();                // VOCAS_CBW_TAPER_EXP, else 2.0
float defaultSpotterRescueMinSimilarity();               // VOCAS_SPOTTER_MIN_SIM, else 0.0
float defaultSpotterRescueMultiWordMinSimilarity();      // VOCAS_SPOTTER_MIN_SIM_MULTI, else 0.0
bool defaultSpotterRescueEnabled();                      // VOCAS_SPOTTER_RESCUE, else true

// Forgets the values read so far, so the next use reads the environment again.
void resetEnvironmentOverrides();

// The readers' rules, on a value already taken from the environment (absent: no usable value).
// Integer: an optional sign and ASCII digits only, within 64 bits. Float: StringUtils::parseFloat.
// Bool: lower-cased, exactly "1"/"true"/"yes"/"on" or "0"/"false"/"no"/"off".
std::optional<std::int64_t> parseEnvInt(const std::string& value);
std::optional<float> parseEnvFloat(const std::string& value);
std::optional<bool> parseEnvBool(const std::string& value);

}  // namespace vocastrand::asr::ctc::ContextBiasingConstants
