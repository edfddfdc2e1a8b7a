#include "speech/tts/chatterbox/ChatterboxNanoSampler.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace vocastrand::tts::chatterbox::ChatterboxNanoSampler {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// The largest logit, NaN ignored; -inf when there is none.
float largest(std::span<const float> logits) {
  float m = negativeInfinity;
  for (const float value : logits) {
    if (value > m) m = value;
  }
  return m;
}

// exp(logit - max) in single precision, 0 for -inf and NaN; returns their sum in index order.
float weightsOf(std::span<const float> logits, std::vector<float>& weights) {
  const float m = largest(logits);
  weights.resize(logits.size());
  float sum = 0.0f;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    const float value = logits[i];
    weights[i] = (value == negativeInfinity || std::isnan(value)) ? 0.0f : std::exp(value - m);
    sum += weights[i];
  }
  return sum;
}

void applyTopK(std::span<float> logits, int topK) {
  if (topK < 1 || static_cast<std::size_t>(topK) >= logits.size()) return;
  std::vector<float> ordered;
  ordered.reserve(logits.size());
  for (const float value : logits) {
    if (!std::isnan(value)) ordered.push_back(value);
  }
  if (static_cast<std::size_t>(topK) > ordered.size()) return;
  const auto nth = ordered.begin() + (topK - 1);
  std::nth_element(ordered.begin(), nth, ordered.end(), std::greater<float>());
  const float threshold = *nth;
  for (float& value : logits) {
    if (value < threshold) value = negativeInfinity;
  }
}

void applyTopP(std::span<float> logits, float topP, std::vector<float>& weights) {
  if (!(topP < 1.0f)) return;
  const float sum = weightsOf(logits, weights);
  // Tokens of zero (or NaN) weight add nothing to the running share, so the cut always falls among
  // the tokens of positive weight; only they need ordering.
  // Largest weight first, ascending id among equal weights: the order of a stable sort by weight,
  // reached by one plain sort over (weight, id) pairs.
  std::vector<std::pair<float, int>> order;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (weights[i] > 0.0f) order.emplace_back(weights[i], static_cast<int>(i));
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
  float total = 0.0f;
  for (std::size_t position = 0; position < order.size(); ++position) {
    total += order[position].first / sum;
    if (topP <= total) {
      std::vector<bool> kept(logits.size(), false);
      for (std::size_t k = 0; k <= position; ++k) kept[order[k].second] = true;
      for (std::size_t i = 0; i < logits.size(); ++i) {
        if (!kept[i]) logits[i] = negativeInfinity;
      }
      return;
    }
  }
}

void applyPenalty(std::span<float> logits, std::span<const std::int32_t> generated, float penalty) {
  if (penalty == 1.0f) return;
  std::vector<bool> seen(logits.size(), false);
  for (const std::int32_t id : generated) {
    if (id < 0 || static_cast<std::size_t>(id) >= logits.size() || seen[id]) continue;
    seen[id] = true;
    float& value = logits[id];
    if (!std::isfinite(value)) continue;
    value = value >= 0.0f ? value / penalty : value * penalty;
  }
}

}  // namespace

int sample(std::span<float> logits, std::span<const std::int32_t> generated, float temperature, int topK, float topP,
           float repetitionPenalty, SplitMix64& rng) {
  if (temperature > 0.0f && temperature != 1.0f) {
    const float scale = 1.0f / temperature;
    for (float& value : logits) value *= scale;
  }
  applyTopK(logits, topK);
  std::vector<float> weights;
  applyTopP(logits, topP, weights);
  applyPenalty(logits, generated, repetitionPenalty);

  const float sum = weightsOf(logits, weights);
  const float u = static_cast<float>(rng.nextUniform());
  float r = sum * u;
  int last = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (!(weights[i] > 0.0f)) continue;
    last = static_cast<int>(i);
    r -= weights[i];
    if (r <= 0.0f) return last;
  }
  return last;
}

}  // namespace vocastrand::tts::chatterbox::ChatterboxNanoSampler
