#pragma once
// One text to 24 kHz mono samples over a loaded ChatterboxNanoModels: the prompt (the voice's
// conditioning rows, the text tokens' embedding rows and the start-of-speech row, no position
// rows) fills the prefill model's 512 rows, whose key/value caches seed the stateful decode
// model; speech tokens are then drawn one per step with ChatterboxNanoSampler until the stop
// token, the step limit min(1535 - P, 1000), or a speech budget overrun
// (generationTooLong(count, S), S = max(B - reference tokens, 3) - 3). Three silence tokens 4299
// are appended, the flow model makes the mel spectrogram and the vocoder the samples, whose first
// 20 ms are silenced and next 20 ms faded in.
//
// Every random number comes from one SplitMix64 made from the seed, drawn in this order: one
// uniform per sampled token, the flow noise, the vocoder's phases and noise. Equal text, settings
// and seed give equal samples.
//
// A synthesizer is a light value made per request; the models are only read.

#include <cstdint>
#include <string>

#include "speech/tts/chatterbox/ChatterboxNanoModels.hpp"
#include "speech/tts/chatterbox/ChatterboxSynthesizer.hpp"

namespace vocastrand::tts::chatterbox {

class ChatterboxNanoSynthesizer {
 public:
  // The same fields as the multilingual engine's: samples, speech tokens given to the flow (the
  // silence included), tokens sampled (the stop token included) and the stage timings.
  using Result = ChatterboxSynthesizer::Result;

  explicit ChatterboxNanoSynthesizer(const ChatterboxNanoModels& models) : models_(models) {}

  // Throws ChatterboxError (textTooLong(text ids, 511 - conditioning rows), generationTooLong,
  // processingFailed) and the model runtime's errors as they come.
  Result synthesize(const std::string& text, float temperature, int topK, float topP, float repetitionPenalty,
                    std::uint64_t seed) const;

 private:
  const ChatterboxNanoModels& models_;
};

}  // namespace vocastrand::tts::chatterbox
