#pragma once
// One text in one language to 24 kHz mono samples over a loaded ChatterboxModels: the prompt is
// built on the CPU from the embedding tables and the voice, the prefill model runs once and its
// key/value caches seed the decode model's state, speech tokens are sampled one at a time under
// classifier-free guidance and alignment control, then the flow model makes a mel spectrogram
// and the vocoder the samples, whose first 20 ms are silenced and next 20 ms faded in.
//
// Every random number comes from one SplitMix64 made from the seed, drawn in this order: one
// uniform per sampled token, the flow noise (80 x 2T Gaussians, channel-major), the vocoder's 8
// phases, then its 9 x 480000 noise Gaussians. Equal text, language, settings and seed give equal
// samples.
//
// A synthesizer is a light value made per request; the models are only read. Calls are not
// synchronised: the manager runs one synthesis at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "speech/tts/chatterbox/ChatterboxModels.hpp"

namespace vocastrand::tts::chatterbox {

class ChatterboxSynthesizer {
 public:
  struct Result {
    std::vector<float> samples;
    std::int64_t speechTokenCount = 0;   // speech tokens passed to the flow model
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    double decodeModelSeconds = 0;      // the part of decodeSeconds spent inside the decode model
    std::int64_t sampledTokenCount = 0;  // tokens sampled, a final stop token included
    double flowSeconds = 0;
    double vocoderSeconds = 0;
  };

  explicit ChatterboxSynthesizer(const ChatterboxModels& models) : models_(models) {}

  // Throws ChatterboxError (unsupportedLanguage with the lower-cased code, textTooLong,
  // processingFailed, generationTooLong) and the model runtime's errors as they come.
  Result synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                    float repetitionPenalty, float minP, float topP, std::uint64_t seed) const;

 private:
  const ChatterboxModels& models_;
};

}  // namespace vocastrand::tts::chatterbox
