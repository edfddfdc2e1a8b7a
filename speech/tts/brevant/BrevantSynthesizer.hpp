#pragma once
// One chunk of blank-interspersed Brevant token ids into 24 kHz samples: the encoder runs on a
// fixed 512-token window and predicts per token a mean and log scale per latent channel and a log
// duration; durations are rounded up to whole frames; every frame's latent is drawn from its
// token's mean and scale with the seeded pair generator (per frame, channels in order); the
// decoder bucket that fits the total frame count turns the latent into samples, which are cut to
// the used frames, faded at both ends and clamped to [-1, 1].
//
// A plain value over a shared store; it keeps nothing between calls and may run on any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "speech/tts/brevant/BrevantConstants.hpp"
#include "speech/tts/brevant/BrevantModelStore.hpp"

namespace vocastrand::tts::brevant {

class BrevantSynthesizer {
 public:
  BrevantSynthesizer(std::shared_ptr<BrevantModelStore> store, BrevantVariant variant)
      : store_(std::move(store)), variant_(variant) {}

  // Throws BrevantError::inputProcessingFailed for 0 or more than 512 tokens ("token count <n> out
  // of range (1...512)"), for a speed that is not a positive finite number, for a predicted
  // duration that is not finite or beyond 2^53 frames, and for a zero total ("predicted zero total
  // duration"); durationOverflow(T, 2048) above 2048 frames; notInitialized without an encoder;
  // predictionFailed for runtime errors and missing, badly typed or too small outputs ("m_p" and
  // "logs_p" must hold at least C x 512 values with 512 positions per channel, "logw" at least n).
  std::vector<float> synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                std::uint64_t noiseSeed) const;

  // Frames per token: ceil(exp(logw) / speed) in float, negatives as 0. Throws as synthesize.
  static std::vector<long long> frameCounts(const std::vector<float>& logw, std::size_t tokenCount, float speed);
  // Linear fade of 120 samples (half the length below 240) at both ends, in place: samples i and
  // N-1-i scaled by i / L.
  static void edgeFade(std::vector<float>& samples);
  // Every sample into [-1, 1]; NaN becomes -1.
  static void clamp(std::vector<float>& samples);

 private:
  std::shared_ptr<BrevantModelStore> store_;
  BrevantVariant variant_;
};

}  // namespace vocastrand::tts::brevant
