/*
 * Prepares the fixed settings of a Canary recognition: the ten-token prompt for a language pair
 * and the options for splitting audio at silences. makePrompt checks the pair, then gets both
 * language tokens from tokenId; vadSegmentation stands apart, and no state is kept between calls.
 */
#include "speech/asr/canary/CanaryConfig.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "speech/asr/ASRError.hpp"

namespace vocastrand::asr::canary {

std::int32_t tokenId(CanaryLanguage language) {
  // Indexed by the enumerator's numeric value, so the order here must follow CanaryLanguage.
  static constexpr std::array<std::int32_t, 25> tokens{46, 58,  59,  60,  62,  64,  66,  70,  71,  78,  79,  89, 99,
                                                       117, 120, 127, 150, 151, 154, 157, 167, 168, 171, 175, 192};
  return tokens[static_cast<std::size_t>(language)];
}

namespace CanaryConfig {

std::vector<std::int32_t> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc) {
  // Equal languages pass, so French to French is accepted while French to German is refused.
  if (source != CanaryLanguage::english && target != CanaryLanguage::english && source != target) {
    throw ASRError::processingFailed("canary-1b-v2 only supports translation to or from English; " +
                                     std::string(catalog::rawValue(source)) + "\u2192" +
                                     std::string(catalog::rawValue(target)) + " is not a trained task");
  }
  return {16053, 7, 4, 16, tokenId(source), tokenId(target), pnc ? 5 : 6, 9, 11, 13};
}

aux::VadSegmentationConfig vadSegmentation(double minSilence) {
  // Written as a negation so that NaN is refused along with negative values.
  if (!(minSilence >= 0)) {
    throw std::invalid_argument("minSilence must be 0 or more seconds, not " + std::to_string(minSilence));
  }
  aux::VadSegmentationConfig config;
  config.minSpeechDuration = 0.15;
  config.minSilenceDuration = minSilence;
  config.maxSpeechDuration = std::numeric_limits<double>::infinity();
  config.speechPadding = 0.1;
  config.silenceThresholdForSplit = 0.3F;
  config.negativeThreshold = std::nullopt;
  config.negativeThresholdOffset = 0.15F;
  config.minSilenceAtMaxSpeech = 0.098;
  config.useMaxPossibleSilenceAtMaxSpeech = true;
  return config;
}

}  // namespace CanaryConfig

}  // namespace vocastrand::asr::canary
