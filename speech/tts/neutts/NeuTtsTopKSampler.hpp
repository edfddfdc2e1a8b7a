#pragma once
// Draws one NeuTTS speech token from the language model's logits: keeps the k largest logits in one
// linear pass (no sort), turns them into probabilities with a temperature softmax and picks one with
// the next uniform number of a SplitMix64 generator. For given logits, k, temperature and generator
// state the result is fully determined, the order of the kept candidates included:
//   - a logit replaces the smallest kept one only when strictly larger (NaN never enters), so of
//     equal logits the lower id is kept, and the first of equal smallest slots is the one replaced;
//   - the temperature is at least 1e-6; weights are exp((slot - max) / temperature) in single
//     precision, summed in slot order;
//   - a sum that is not above 0 (all weights underflowed, or NaN) returns the first slot's token
//     without advancing the generator; otherwise exactly one step is drawn, rounded to single
//     precision, and the slots are walked subtracting their probabilities until it is at most 0.
// k is clamped to 1...the number of logits; a slot that no logit filled is never returned unless
// no logit at all could be kept (then -1).

#include <cstdint>
#include <optional>
#include <span>

namespace vocastrand::neutts {

int sampleTopK(std::span<const float> logits, int k, float temperature, std::optional<int> excluding,
               std::uint64_t& generatorState);

}  // namespace vocastrand::neutts
