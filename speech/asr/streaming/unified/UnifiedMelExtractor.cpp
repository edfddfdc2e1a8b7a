#include "speech/asr/streaming/unified/UnifiedMelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vocastrand::asr::streaming {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

UnifiedMelExtractor::UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples)
    : mel_(std::make_shared<AudioMelSpectrogram>(16000, nMels, 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 1,
                                                 AudioMelSpectrogram::defaultLogFloor,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels_(nMels),
      windowSamples_(windowSamples),
      totalFrames_(windowSamples / 160 + 1) {}

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>> UnifiedMelExtractor::features(
    std::span<const float> window, std::int64_t validCount) {
  if (static_cast<std::int64_t>(window.size()) != windowSamples_) {
    throw std::invalid_argument("A Unified mel window holds " + std::to_string(windowSamples_) + " samples, not " +
                                std::to_string(window.size()));
  }
  auto flat = mel_->computeFlatTransposed(window, 0.0F, AudioMelSpectrogram::PaddingMode::center, totalFrames_);
  const std::int64_t validFrames = std::min(totalFrames_, std::max<std::int64_t>(validCount, 0) / hopLength_);
  normalizePerFeature(flat.mel, nMels_, totalFrames_, validFrames);

  auto mel = MLMultiArray::make({1, nMels_, totalFrames_}, MLMultiArrayDataType::float32);
  float* out = mel->data<float>();
  for (std::int64_t f = 0; f < totalFrames_; ++f) {
    const float* frame = flat.mel.data() + f * nMels_;
    for (std::int64_t m = 0; m < nMels_; ++m) out[m * totalFrames_ + f] = frame[m];
  }
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  length->data<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
  return {std::move(mel), std::move(length)};
}

void UnifiedMelExtractor::normalizePerFeature(std::span<float> values, std::int64_t nMels, std::int64_t frames,
                                              std::int64_t validFrames) {
  if (validFrames < 1) {
    std::fill(values.begin(), values.end(), 0.0F);
    return;
  }
  const float count = static_cast<float>(validFrames);
  const float divisor = validFrames > 1 ? static_cast<float>(validFrames - 1) : 1.0F;
  for (std::int64_t m = 0; m < nMels; ++m) {
    float sum = 0.0F;
    for (std::int64_t f = 0; f < validFrames; ++f) sum += values[f * nMels + m];
    const float mean = sum / count;
    float squares = 0.0F;
    for (std::int64_t f = 0; f < validFrames; ++f) {
      const float d = values[f * nMels + m] - mean;
      squares += d * d;
    }
    const float deviation = std::sqrt(squares / divisor) + 0.00001F;
    for (std::int64_t f = 0; f < validFrames; ++f) values[f * nMels + m] = (values[f * nMels + m] - mean) / deviation;
    for (std::int64_t f = validFrames; f < frames; ++f) values[f * nMels + m] = 0.0F;
  }
}

}  // namespace vocastrand::asr::streaming
