#pragma once
// One list of StyleTTS2 token ids plus a reference log-mel spectrogram -> 24 kHz mono samples,
// through the eight stage models: text encoder, BERT, reference encoder, fused diffusion style
// sampler, duration predictor, fused F0/N/harmonic source, decoder front and upsampling decoder.
// Between the stages: the style blend, duration rounding, the alignment product, the one-frame
// shift, and a tail trim of 50 samples.
//
// A stage that uses one output reads the first of its model's output names in byte order; the
// BERT and duration stages (2 outputs) and the F0 stage (3) take their outputs by position in
// byte order of the names, and must have exactly that many. Outputs are checked against the sizes
// the next stages need (a 256-value style, logits with N tokens, a 512 x 2F decoder front);
// a mismatch is StyleTTS2Error::invalidTensorShape with the stage's name.
//
// Keeps nothing between calls; calls may run on several threads at once (the store serialises its
// own work). The noise of the sampler comes from one StyleTTS2NoiseSource seeded by the caller:
// Gaussians 0-255 form "noise_init", the next 4 x 256 "noises_aux".

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "speech/tts/styletts2/StyleTTS2ModelStore.hpp"

namespace vocastrand::tts::styletts2 {

class StyleTTS2Synthesizer {
 public:
  explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

  // `referenceMel`: 80 x referenceMelFrames values, band-major. Throws StyleTTS2Error:
  // noBucketAvailable above 256 tokens, notInitialized, inferenceFailed(<stage>, ...),
  // invalidTensorShape(<stage>, ...) (an empty token list among them), the store's errors, and
  // platform::CancellationError when `stop` is requested between stages.
  std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed,
                                std::stop_token stop = {}) const;

  const std::shared_ptr<StyleTTS2ModelStore>& store() const noexcept { return store_; }

 private:
  std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace vocastrand::tts::styletts2
