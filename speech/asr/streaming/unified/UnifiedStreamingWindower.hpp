#pragma once
// Plans which samples of a growing stream the Parakeet Unified streaming recognizer encodes next:
// windows of left context, one chunk and right context (look-ahead) that advance by one chunk, the
// first one without left context, and at the end of the stream one final window whose right
// context is decoded too. Positions are absolute sample indices from the stream's start.
#include <cstdint>
#include <optional>

#include "speech/asr/streaming/unified/UnifiedConfig.hpp"

namespace vocastrand::asr::streaming {

class UnifiedStreamingWindower {
 public:
  struct WindowPlan {
    std::int64_t startSample = 0;  // a multiple of frameSamples
    std::int64_t endSample = 0;    // one past the window's last sample
    std::int64_t startFrame = 0;   // startSample / frameSamples
    std::int64_t rightContextFrames = 0;  // trailing look-ahead frames not decoded here (0 when final)
    bool operator==(const WindowPlan&) const = default;
  };

  explicit UnifiedStreamingWindower(UnifiedConfig config) : config_(config) {}

  // The next window once `totalSamples` have arrived, or nothing (state unchanged) when none can be
  // planned yet. With isFinal, the window that reaches the end of the stream is final (it decodes
  // its right context) and nothing is planned after it until reset().
  std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);

  void reset() {
    consumedSamples = 0;
    decodedFrames = 0;
    finalFlushEmitted = false;
  }

  const UnifiedConfig& config() const noexcept { return config_; }

  std::int64_t consumedSamples = 0;  // one past the last planned window
  std::int64_t decodedFrames = 0;    // absolute encoder frame decoded up to (kept by the recognizer)
  bool finalFlushEmitted = false;

 private:
  UnifiedConfig config_;
};

}  // namespace vocastrand::asr::streaming
