#pragma once
// Draws one Chatterbox Nano speech token from the language model's logits, in this fixed order:
//   1. temperature: every logit times 1 / temperature when temperature > 0 and != 1 (a temperature
//      of 0, below 0 or NaN leaves the logits unscaled: it does not mean greedy);
//   2. top-k (1 <= topK < the number of logits): logits strictly below the topK-th largest become
//      -inf, so ties at the threshold all survive;
//   3. top-p (topP < 1): weights exp(logit - max) (0 for -inf and NaN), ordered largest first with
//      ties in ascending id order; the tokens after the first one whose running share reaches topP
//      become -inf (the first is always kept; nothing is masked when rounding never reaches topP);
//   4. repetition penalty (!= 1): each distinct id of `generated` with a finite logit v gets
//      v / penalty when v >= 0, v * penalty when v < 0 (masked tokens stay masked);
//   5. one draw: r = (sum of the unnormalised weights) x (the generator's next uniform, in single
//      precision), walking the ids upwards and subtracting each positive weight until r <= 0.
// The generator advances exactly once per call. Ids of `generated` outside the logits are ignored.
//
// Top-k finds its threshold by selection rather than a full sort, and top-p orders only the tokens
// of positive weight: the results are those of sorting everything.

#include <cstdint>
#include <span>

#include "speech/tts/common/SplitMix64.hpp"

namespace vocastrand::tts::chatterbox::ChatterboxNanoSampler {

// Rewrites `logits` in place and returns the chosen id (0 when no logit has a positive weight).
int sample(std::span<float> logits, std::span<const std::int32_t> generated, float temperature, int topK, float topP,
           float repetitionPenalty, SplitMix64& rng);

}  // namespace vocastrand::tts::chatterbox::ChatterboxNanoSampler
