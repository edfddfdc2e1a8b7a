#pragma once
// One LuxTTS synthesis pass: prompt token ids, text token ids and the 24 kHz prompt recording
// become 48 kHz speech in the prompt's voice. The prompt is capped at 5 s and raised to an RMS of
// 0.1 when quieter; its log-mel frames condition the decoder; the text encoder runs once over
// prompt + text tokens; seeded Gaussian noise goes through four flow-matching steps of the
// decoder; the generated frames go to the smallest vocoder (282 or 555 frames) that holds them.
// Output samples are clipped to [-1, 1] and a boosted prompt's loudness is restored.
//
// Thread safety: a value over the shared model store; passes may run on several threads at once.
// Each model is read from the store when its stage starts, so an unload() between stages makes the
// pass fail with LuxTtsError::notInitialized.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "speech/tts/luxtts/LuxTtsModelStore.hpp"

namespace vocastrand::luxtts {

struct LuxTtsSynthesisResult {
  std::vector<float> samples;  // mono, in [-1, 1]
  int sampleRate = 48000;
  int promptFrames = 0;
  int generatedFrames = 0;
  int featuresLength = 0;  // promptFrames + generatedFrames
  int redraws = 0;
  int residualPauses = 0;
};

class LuxTtsSynthesizer {
 public:
  explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

  // Throws LuxTtsError: tokenizerFailed (no prompt or text tokens, an id outside the 32-bit range,
  // 1 or fewer generated frames), invalidPromptAudio (no samples, speed not > 0, silent prompt, no
  // mel frame), inputTooLong (more than 255 tokens, more than 1024 frames, more than 555 generated
  // frames), degenerateDuration, notInitialized, inferenceFailed(<stage>, ...), and the store's
  // vocoder load errors.
  LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                   const std::vector<std::int64_t>& textTokenIds,
                                   std::span<const float> promptAudio24k, float speed, std::uint64_t seed) const;

  const std::shared_ptr<LuxTtsModelStore>& store() const noexcept { return store_; }

 private:
  std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace vocastrand::luxtts
