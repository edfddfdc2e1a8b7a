/*
 * Picks one token id from the logits in two stages. The first pass keeps the best candidates in a
 * small unsorted set of slots, overwriting the weakest each time; the second turns the slots into
 * probabilities and walks them with one random number.
 */
#include "speech/tts/neutts/NeuTtsTopKSampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "speech/tts/common/SplitMix64.hpp"

namespace vocastrand::neutts {
namespace {

std::size_t smallestSlot(const std::vector<float>& values) {
  std::size_t smallest = 0;
  for (std::size_t j = 1; j < values.size(); ++j) {
    if (values[j] < values[smallest]) smallest = j;
  }
  return smallest;
}

}  // namespace

int sampleTopK(std::span<const float> logits, int k, float temperature, std::optional<int> excluding,
               std::uint64_t& generatorState) {
  const std::size_t count = std::clamp<std::size_t>(k < 1 ? 1 : static_cast<std::size_t>(k), 1,
                                                    std::max<std::size_t>(logits.size(), 1));
  std::vector<int> slotIndex(count, -1);
  std::vector<float> slotValue(count, -std::numeric_limits<float>::infinity());
  std::size_t cur = 0;
  float threshold = slotValue[0];
  const std::int64_t skipped = excluding ? *excluding : -1;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    const float v = logits[i];
    // With k = 2 and logits 2, 5, 1, 4, the slots become [2, 5], 1 is passed over, and 4 replaces
    // 2, leaving [4, 5] with ids 3 and 1.
    if (!(v > threshold) || static_cast<std::int64_t>(i) == skipped) continue;
    slotValue[cur] = v;
    slotIndex[cur] = static_cast<int>(i);
    if (count > 1) cur = smallestSlot(slotValue);
    threshold = slotValue[cur];
  }

  // Subtracting the maximum gives the best finite slot the weight exp(0) = 1, so the exponentials
  // cannot overflow.
  const float m = *std::max_element(slotValue.begin(), slotValue.end());
  const float t = temperature > 1e-6f ? temperature : (std::isnan(temperature) ? temperature : 1e-6f);
  const float inverse = 1.0f / t;
  std::vector<float> weights(count);
  float sum = 0.0f;
  for (std::size_t j = 0; j < count; ++j) {
    weights[j] = std::exp(inverse * (slotValue[j] - m));
    sum += weights[j];
  }
  if (!(sum > 0.0f)) return slotIndex[0];

  tts::SplitMix64 rng(generatorState);
  float u = static_cast<float>(rng.nextUniform());
  generatorState = rng.state;
  for (std::size_t j = 0; j < count; ++j) {
    // Slots [4, 5] at temperature 1 have probabilities of about 0.27 and 0.73, so u = 0.5 passes
    // the first and stops at the second.
    u -= weights[j] / sum;
    if (u <= 0.0f) return slotIndex[j];
  }
  // Rounding left a remainder: the last slot that holds a token.
  for (std::size_t j = count; j-- > 0;) {
    if (slotIndex[j] >= 0) return slotIndex[j];
  }
  return -1;
}

}  // namespace vocastrand::neutts
