/*
 * Checks segmentation settings, derives the silence threshold, converts seconds to sample
 * positions and builds the detector's errors. make() runs its checks before it fills a config, so
 * a rejected value yields no object. The segment methods all convert through secondsToSamples and
 * so share its truncation and range check.
 */
#include "speech/aux/VadTypes.hpp"

#include <cmath>
#include <stdexcept>

namespace vocastrand::aux {

namespace {

void require(bool inRange, const char* field) {
  if (!inRange) throw std::invalid_argument(std::string("VadSegmentationConfig: ") + field + " is out of range");
}

}  // namespace

VadSegmentationConfig VadSegmentationConfig::make(double minSpeechDuration, double minSilenceDuration,
                                                  double maxSpeechDuration, double speechPadding,
                                                  float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                                  float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                                  bool useMaxPossibleSilenceAtMaxSpeech) {
  // Written as "value satisfies the bound" so that NaN fails every check.
  require(silenceThresholdForSplit <= 1.0F, "silenceThresholdForSplit");
  require(minSpeechDuration >= 0, "minSpeechDuration");
  require(minSilenceDuration >= 0, "minSilenceDuration");
  // Infinity passes and means no limit. The other durations accept infinity here too, but
  // secondsToSamples throws on it once they are converted.
  require(maxSpeechDuration > 0, "maxSpeechDuration");
  require(speechPadding >= 0, "speechPadding");
  require(silenceThresholdForSplit >= 0.0F, "silenceThresholdForSplit");
  require(negativeThresholdOffset >= 0.0F, "negativeThresholdOffset");
  require(minSilenceAtMaxSpeech >= 0, "minSilenceAtMaxSpeech");
  if (negativeThreshold) require(*negativeThreshold >= 0.0F && *negativeThreshold <= 1.0F, "negativeThreshold");
  VadSegmentationConfig config;
  config.minSpeechDuration = minSpeechDuration;
  config.minSilenceDuration = minSilenceDuration;
  config.maxSpeechDuration = maxSpeechDuration;
  config.speechPadding = speechPadding;
  config.silenceThresholdForSplit = silenceThresholdForSplit;
  config.negativeThreshold = negativeThreshold;
  config.negativeThresholdOffset = negativeThresholdOffset;
  config.minSilenceAtMaxSpeech = minSilenceAtMaxSpeech;
  config.useMaxPossibleSilenceAtMaxSpeech = useMaxPossibleSilenceAtMaxSpeech;
  return config;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
  if (negativeThreshold) return *negativeThreshold;
  const float difference = baseThreshold - negativeThresholdOffset;
  return difference <= 0.01F ? 0.01F : difference;
}

// A full-length context of zeros takes the place of a previous chunk.
VadState VadState::initial() {
  return VadState{std::vector<float>(stateLength, 0.0F), std::vector<float>(stateLength, 0.0F),
                  std::vector<float>(contextLength, 0.0F)};
}

std::int64_t secondsToSamples(double seconds, double sampleRate) {
  // The range test below must come before the cast, because converting a double that does not fit
  // in int64 is undefined behaviour. For example, 0.75 s at 16000 Hz gives 12000.
  const double product = std::trunc(seconds * sampleRate);
  // 2^63 is exactly representable; anything at or above it (or NaN/inf) does not fit.
  if (!std::isfinite(product) || product >= 9223372036854775808.0 || product < -9223372036854775808.0) {
    throw std::out_of_range("sample position out of range: " + std::to_string(seconds) + " s");
  }
  return static_cast<std::int64_t>(product);
}

std::int64_t VadSegment::startSample(std::int64_t sampleRate) const {
  return secondsToSamples(startTime, static_cast<double>(sampleRate));
}

std::int64_t VadSegment::endSample(std::int64_t sampleRate) const {
  return secondsToSamples(endTime, static_cast<double>(sampleRate));
}

std::int64_t VadSegment::sampleCount(std::int64_t sampleRate) const {
  // Truncating each end by itself can differ from truncating the duration: at 16000 Hz, 0.00005 s
  // to 0.00015 s gives 2 - 0 = 2, while the duration alone would give 1.
  return endSample(sampleRate) - startSample(sampleRate);
}

VadError VadError::notInitialized() { return VadError(Kind::notInitialized, "VAD system not initialized"); }

VadError VadError::modelLoadingFailed() { return VadError(Kind::modelLoadingFailed, "Failed to load VAD model"); }

VadError VadError::modelProcessingFailed(std::string message) {
  VadError error(Kind::modelProcessingFailed, "Model processing failed: " + message);
  // Moved only after the description has been built from it; message_ keeps the text without the
  // prefix.
  error.message_ = std::move(message);
  return error;
}

std::string VadError::textForm() const {
  switch (kind()) {
    case Kind::notInitialized:
      return "notInitialized";
    case Kind::modelLoadingFailed:
      return "modelLoadingFailed";
    case Kind::modelProcessingFailed:
      return TextForm("modelProcessingFailed").field("", message_).str();
  }
  // Reached only when kind() holds a value outside the enum.
  return "unknown";
}

}  // namespace vocastrand::aux
