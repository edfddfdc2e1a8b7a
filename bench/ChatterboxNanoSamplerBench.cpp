// Chatterbox Nano's token sampler, the host work of every decode step besides the model.
//   ChatterboxNanoSampler — counters ms_per_token (goal: under 0.3 ms, about 2 % of a 14-ms model
//     step), literal_ms_per_token (the same draws by the plain sampler that copies and fully sorts
//     the logits for top-k and stable-sorts every id for top-p) and ratio (literal / ours). Each
//     iteration draws 500 tokens over 6563 logits (no model: fresh Gaussian logits per step, the
//     drawn tokens as the growing history) with the engine's default settings; both samplers see
//     the same logits and must draw the same tokens.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "speech/tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoSampler.hpp"
#include "speech/tts/common/SplitMix64.hpp"
#include "tests/support/ChatterboxNanoLiteralSampler.hpp"

namespace {

namespace C = vocastrand::tts::chatterbox::ChatterboxNanoConstants;
using vocastrand::tts::SplitMix64;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void ChatterboxNanoSampler(benchmark::State& state) {
  constexpr int steps = 500;
  std::vector<std::vector<float>> logits(steps, std::vector<float>(C::outputVocabSize));
  SplitMix64 source(5);
  for (auto& row : logits) {
    for (float& v : row) v = static_cast<float>(source.nextGaussian()) * 3.0f;
  }
  std::vector<double> ours;
  std::vector<double> literal;
  for (auto _ : state) {
    std::vector<int> tokens[2];
    for (int which = 0; which < 2; ++which) {
      SplitMix64 rng(9);
      const std::vector<std::int32_t> start{C::startSpeechToken};
      std::vector<std::int32_t> sampled;
      std::vector<float> work;
      double seconds = 0;
      for (const auto& row : logits) {
        work = row;
        const auto& history = sampled.empty() ? start : sampled;
        const auto begin = Clock::now();
        const int token =
            which == 0 ? vocastrand::tts::chatterbox::ChatterboxNanoSampler::sample(
                             work, history, C::temperature, C::topK, C::topP, C::repetitionPenalty, rng)
                       : testsupport::literalNanoSample(work, history, C::temperature, C::topK, C::topP,
                                                        C::repetitionPenalty, rng);
        seconds += std::chrono::duration<double>(Clock::now() - begin).count();
        sampled.push_back(token);
        tokens[which].push_back(token);
      }
      (which == 0 ? ours : literal).push_back(seconds * 1000.0 / steps);
    }
    if (tokens[0] != tokens[1]) throw std::logic_error("the two samplers drew different tokens");
  }
  state.counters["ms_per_token"] = median(ours);
  state.counters["literal_ms_per_token"] = median(literal);
  state.counters["ratio"] = median(literal) / median(ours);
}
BENCHMARK(ChatterboxNanoSampler)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
