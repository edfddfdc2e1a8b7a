#pragma once
// The Parakeet Unified log-mel front end: centre-padded, pre-emphasised 128-bin log-mel frames of a
// fixed-length window (10-ms hop, symmetric 400-sample Hann window, additive 2^-24 floor), each
// bin normalised to zero mean and unit deviation over the window's valid frames; frames past the
// valid audio are zero. Both Unified recognizers build one while they load.
//
// Not thread-safe (the spectrogram's scratch is written): one caller at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"

namespace vocastrand::asr::streaming {

class UnifiedMelExtractor {
 public:
  // A 16 kHz spectrogram of `nMels` bins for windows of `windowSamples` samples
  // (windowSamples / 160 + 1 frames).
  UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples);

  std::int64_t nMels() const noexcept { return nMels_; }
  std::int64_t hopLength() const noexcept { return hopLength_; }
  std::int64_t windowSamples() const noexcept { return windowSamples_; }
  std::int64_t totalFrames() const noexcept { return totalFrames_; }

  // "mel" float32 [1, nMels, totalFrames] (bin-major) and "mel_length" int32 [1] of a window whose
  // first `validCount` samples are audio and whose rest is zero padding. The window must hold
  // windowSamples samples (std::invalid_argument otherwise). The valid frames are
  // min(totalFrames, validCount / 160) (a negative count counts as 0).
  //
  // With `streamStartSample` (the stream index of window[0], a multiple of the hop) the log-mel
  // frames that lie wholly in valid audio are kept and reused by later windows of the same stream,
  // so overlapping windows compute each frame once; the results are the same as without. Windows
  // of one stream must not start earlier than the ones before; resetStream() forgets the frames.
  std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::shared_ptr<platform::ml::MLMultiArray>> features(
      std::span<const float> window, std::int64_t validCount,
      std::optional<std::int64_t> streamStartSample = std::nullopt);
  void resetStream();

  // Each bin of the frame-major `values` (frames × nMels) normalised over frames 0 ... validFrames − 1
  // (mean, deviation with n − 1, or 1 for a single frame, plus 1e-5), in single precision; the later
  // frames set to 0; everything 0 when validFrames < 1.
  static void normalizePerFeature(std::span<float> values, std::int64_t nMels, std::int64_t frames,
                                  std::int64_t validFrames);

 private:
  // Log-mel frames [a, b) of the window (frame-major) into `out`, each as the whole-window
  // computation gives it.
  void computeFrames(std::span<const float> window, std::int64_t a, std::int64_t b, float* out);

  std::shared_ptr<AudioMelSpectrogram> mel_;
  std::int64_t nMels_;
  std::int64_t hopLength_ = 160;
  std::int64_t windowSamples_;
  std::int64_t totalFrames_;
  // Kept log-mel frames of the stream: absolute frames cacheStart_ ... + cache_.size() / nMels_.
  std::int64_t cacheStart_ = 0;
  std::vector<float> cache_;
  std::vector<float> raw_;
};

}  // namespace vocastrand::asr::streaming
