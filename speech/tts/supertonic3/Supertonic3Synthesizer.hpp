#pragma once
// Turns one text chunk into Supertonic-3 audio: character ids and mask -> duration predictor ->
// text encoder under the voice style -> a Gaussian noise latent sized from the duration -> the
// vector estimator's denoising steps (each output replaces the latent whole) -> vocoder -> samples
// trimmed to the predicted duration.
//
// The estimator works on T' frames: T itself for the flexible-length variants, else the bucket
// (the noise laid out in rows of T' frames with zeros after frame T, the mask extended with
// zeros); the latent is cropped back to T frames for the vocoder. An estimator output that already
// is float32 of the working shape is the next step's input as it is, without a copy.
//
// Holds no mutable state; infer() may run on several threads at once, sharing the store's models.
// Models are read from the store as each stage needs them, so a store unloaded meanwhile fails the
// next stage with notInitialized.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/tts/supertonic3/Supertonic3LatentSampler.hpp"
#include "speech/tts/supertonic3/Supertonic3ModelStore.hpp"
#include "speech/tts/supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "speech/tts/supertonic3/Supertonic3VoiceStyle.hpp"

namespace vocastrand::tts::supertonic3 {

class Supertonic3Synthesizer {
 public:
  struct Result {
    std::vector<float> samples;  // mono, at the configuration's sample rate
    float duration = 0;          // the predicted, speed-scaled duration in seconds
  };

  // `noise` makes the uniform source of each call (absent: a generator seeded from the kernel).
  Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                         Supertonic3NoiseFactory noise = {});

  // Throws Supertonic3Error: the processor's unsupportedLanguage; textTooLong(<prepared scalars>,
  // 128) for a chunk whose prepared text would not fit the id row; notInitialized for a model the
  // store lacks; inferenceFailed(<stage>, ...) for a prediction that fails or lacks its output;
  // invalidTensorShape for tensors whose sizes disagree; the store's estimator errors. A negative
  // step count throws std::invalid_argument before any model runs. A stop request throws
  // platform::CancellationError between stages and steps.
  Result infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
               int totalSteps, float speed, std::stop_token stop = {}) const;

  const Supertonic3UnicodeProcessor& processor() const noexcept { return processor_; }
  const std::shared_ptr<Supertonic3ModelStore>& store() const noexcept { return store_; }

 private:
  std::shared_ptr<Supertonic3ModelStore> store_;
  Supertonic3UnicodeProcessor processor_;
  Supertonic3NoiseFactory noise_;
};

}  // namespace vocastrand::tts::supertonic3
