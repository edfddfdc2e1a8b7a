#pragma once
// The settings of the Parakeet Unified recognizers (streaming and offline): the encoder window as
// frames of left context, chunk and look-ahead, the audio geometry, the prediction network's size
// and the greedy decoder's limits. A value is checked once, when it is made: a configuration whose
// derived sizes would overflow 64 bits, or that has a zero or negative rate or frame size, is
// refused, so every size read later is well defined.
#include <cstdint>
#include <string>

#include "speech/asr/UnifiedEncoderPrecision.hpp"

namespace vocastrand::asr::streaming {

class UnifiedConfig {
 public:
  // Throws ASRError::processingFailed naming the problem for: a sampleRate, frameSamples,
  // melFeatures, decoderLayers or decoderHidden below 1; negative frame counts or
  // maxSymbolsPerFrame; a blankIdx outside 0 ... 2^31 − 1; derived sizes (window, chunk, right
  // samples, the latency's product, 15 s of samples, the decoder state) that overflow.
  UnifiedConfig(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames, std::int64_t sampleRate,
                std::int64_t frameSamples, std::int64_t melFeatures, std::int64_t decoderLayers,
                std::int64_t decoderHidden, std::int64_t blankIdx, std::int64_t maxSymbolsPerFrame,
                bool seamTimingRealignment);

  // The catalogue's settings (left 70, 16 kHz, 1280 samples a frame, 128 mel bins, 2 × 640 LSTM,
  // blank 1024, 10 symbols a frame, seam realignment on) with the given chunk and right frames.
  static UnifiedConfig catalogue(std::int64_t chunkFrames, std::int64_t rightFrames);

  std::int64_t leftFrames() const noexcept { return leftFrames_; }
  std::int64_t chunkFrames() const noexcept { return chunkFrames_; }
  std::int64_t rightFrames() const noexcept { return rightFrames_; }
  std::int64_t sampleRate() const noexcept { return sampleRate_; }
  std::int64_t frameSamples() const noexcept { return frameSamples_; }
  std::int64_t melFeatures() const noexcept { return melFeatures_; }
  std::int64_t decoderLayers() const noexcept { return decoderLayers_; }
  std::int64_t decoderHidden() const noexcept { return decoderHidden_; }
  std::int64_t blankIdx() const noexcept { return blankIdx_; }
  std::int64_t maxSymbolsPerFrame() const noexcept { return maxSymbolsPerFrame_; }
  bool seamTimingRealignment() const noexcept { return seamTimingRealignment_; }

  // "70_13_13": left, chunk and right frames.
  std::string contextSuffix() const;
  // (left + chunk + right) × frameSamples.
  std::int64_t windowSamples() const noexcept { return windowSamples_; }
  std::int64_t chunkSamples() const noexcept { return chunkFrames_ * frameSamples_; }
  std::int64_t rightSamples() const noexcept { return rightFrames_ * frameSamples_; }
  // (chunk + right) × frameSamples × 1000 / sampleRate, integer division.
  std::int64_t latencyMs() const noexcept { return latencyMs_; }
  // Seconds of one encoder frame.
  double secondsPerFrame() const noexcept {
    return static_cast<double>(frameSamples_) / static_cast<double>(sampleRate_);
  }

  bool operator==(const UnifiedConfig&) const = default;

 private:
  std::int64_t leftFrames_;
  std::int64_t chunkFrames_;
  std::int64_t rightFrames_;
  std::int64_t sampleRate_;
  std::int64_t frameSamples_;
  std::int64_t melFeatures_;
  std::int64_t decoderLayers_;
  std::int64_t decoderHidden_;
  std::int64_t blankIdx_;
  std::int64_t maxSymbolsPerFrame_;
  bool seamTimingRealignment_;
  std::int64_t windowSamples_ = 0;
  std::int64_t latencyMs_ = 0;
};

}  // namespace vocastrand::asr::streaming
