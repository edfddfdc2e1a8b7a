#pragma once
// Chatterbox Nano's token sampler written step for step the plain way: top-k copies and fully
// sorts the logits, top-p stable-sorts every id by weight. Tests compare the engine's sampler
// (selection for top-k, ordering only the tokens of positive weight) with it, and the benchmark
// uses it as the baseline.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <set>
#include <span>
#include <vector>

#include "speech/tts/common/SplitMix64.hpp"

namespace testsupport {

inline int literalNanoSample(std::span<float> logits, std::span<const std::int32_t> generated, float temperature,
                             int topK, float topP, float penalty, vocastrand::tts::SplitMix64& rng) {
  constexpr float minusInf = -std::numeric_limits<float>::infinity();
  const std::size_t n = logits.size();
  const auto weights = [&](float& sum) {
    float m = minusInf;
    for (const float v : logits) {
      if (!std::isnan(v) && v > m) m = v;
    }
    std::vector<float> w(n);
    sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      w[i] = (logits[i] == minusInf || std::isnan(logits[i])) ? 0.0f : std::exp(logits[i] - m);
      sum += w[i];
    }
    return w;
  };
  if (temperature > 0.0f && temperature != 1.0f) {
    const float inverse = 1.0f / temperature;
    for (float& v : logits) v *= inverse;
  }
  if (topK >= 1 && static_cast<std::size_t>(topK) < n) {
    std::vector<float> sorted(logits.begin(), logits.end());
    std::sort(sorted.begin(), sorted.end(), std::greater<float>());
    const float threshold = sorted[topK - 1];
    for (float& v : logits) {
      if (v < threshold) v = minusInf;
    }
  }
  if (topP < 1.0f) {
    float sum = 0.0f;
    const auto w = weights(sum);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return w[a] > w[b]; });
    float total = 0.0f;
    for (std::size_t k = 0; k < n; ++k) {
      total += w[order[k]] / sum;
      if (topP <= total) {
        for (std::size_t j = k + 1; j < n; ++j) logits[order[j]] = minusInf;
        break;
      }
    }
  }
  if (penalty != 1.0f) {
    for (const std::int32_t id : std::set<std::int32_t>(generated.begin(), generated.end())) {
      float& v = logits[id];
      if (std::isinf(v) || std::isnan(v)) continue;
      v = v >= 0.0f ? v / penalty : v * penalty;
    }
  }
  float sum = 0.0f;
  const auto w = weights(sum);
  float r = sum * static_cast<float>(rng.nextUniform());
  int last = -1;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(w[i] > 0.0f)) continue;
    last = static_cast<int>(i);
    r -= w[i];
    if (r <= 0.0f) return last;
  }
  return last < 0 ? 0 : last;
}

}  // namespace testsupport
