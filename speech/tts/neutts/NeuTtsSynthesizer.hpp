#pragma once
// One NeuTTS synthesis: reads the speaker's reference, builds the prompt, runs the prefill once
// over the 768-position window, seeds a fresh decoder state from the prefill's caches, draws speech
// tokens one at a time (top-k, with the end of speech excluded while fewer than 50 tokens exist)
// until the end token or until position 2046 has been fed, and runs the codec once over the first
// 2000 codes. Nothing carries over between calls: equal inputs, settings and seed give equal
// samples.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "speech/tts/neutts/NeuTtsDecoderState.hpp"
#include "speech/tts/neutts/NeuTtsModels.hpp"
#include "speech/tts/neutts/NeuTtsTopKSampler.hpp"

namespace vocastrand::neutts {

class NeuTtsSynthesizer {
 public:
  using SynthesisError = NeuTtsSynthesisError;

  struct Result {
    std::vector<float> samples;     // mono, 24 kHz
    int codeCount = 0;              // codes extracted from the generated tokens (before the 2000 cut)
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    int generatedTokenCount = 0;    // tokens drawn, the end token included when drawn
    double codecSeconds = 0;
  };

  explicit NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

  // Throws NeuTtsPromptError (unknownSpeaker before any file is read, invalidSpeakerReference, the
  // prompt's errors, missingSpecialToken for the end token), the speaker file's read or JSON
  // error, SynthesisError (missingOutput, noSpeechGenerated) and the models' prediction errors.
  // `topK` is clamped to 1...the vocabulary.
  Result synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                    int topK, std::uint64_t seed) const;

  static int sampleTopK(std::span<const float> logits, int k, float temperature, std::optional<int> excluding,
                        std::uint64_t& generatorState) {
    return neutts::sampleTopK(logits, k, temperature, excluding, generatorState);
  }

 private:
  std::vector<float> decodeCodes(const std::vector<int>& codes) const;
  NeuTtsModels models_;
};

}  // namespace vocastrand::neutts
