#pragma once
// One chunk of Ovalind token ids into 24 kHz samples: the text model predicts per token a
// duration, 224 prosody channels and 512 text channels; durations become whole frames (ties to
// even, at least 1); each token's channel values are repeated over its frames; 600 standard
// normal noise samples per frame come from the seeded pair generator; the acoustic model's audio
// is returned as it is (no trim, fade or clamp).
//
// Static functions without state; they may run on any thread.

#include <cstdint>
#include <vector>

#include "platform/ml/MLModel.hpp"

namespace vocastrand::tts::ovalind::OvalindSynthesizer {

// Throws OvalindError::inputProcessingFailed for fewer than 3 or more than 512 ids ("token count
// <n> out of range (3...512)") and for a speed that is not greater than 0 ("speed must be > 0, got
// <speed>"), before any model runs; predictionFailed for runtime errors, missing or malformed
// outputs and durations that are not finite or too large; durationOverflow(T, 4000) above 4000
// frames.
std::vector<float> synthesize(const std::vector<std::int32_t>& inputIds, float speed, std::uint64_t noiseSeed,
                              const platform::ml::MLModel& text, const platform::ml::MLModel& acoustic);

// Per duration d: d / speed rounded to the nearest integer, ties to even (in float), at least 1.
// Throws predictionFailed when a rounded value is not finite or beyond 2^53.
std::vector<long long> frameCounts(const std::vector<float>& durations, float speed);

// Channel-major values of `channels` x N tokens, each token's value repeated counts[k] times:
// channels x sum(counts) values.
std::vector<float> expand(const std::vector<float>& values, int channels, const std::vector<long long>& counts);

}  // namespace vocastrand::tts::ovalind::OvalindSynthesizer
