// NeuTTS decode loop around forged models with the real feature shapes (28 layers of float16 state,
// a 65,806-wide vocabulary), and the top-k pass alone.
//   NeuTtsDecodeLoop — one synthesis with a null decode model (it returns one constant row and
//     never the end token), so the loop runs from the prompt to position 2046: loop_ms_per_token
//     is the token loop's wall time per drawn token, host_ms_per_token the same less the time
//     inside the models' forward (an upper bound: the prefill's and codec's own host time is
//     counted as model time there). Goal: host time under 0.3 ms per token.
//   NeuTtsTopKPass/<logits> — sampleTopK with k = 50 over 65,536, 131,072 and 262,144 logits:
//     ns_per_logit stays flat when the pass is linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/tts/neutts/NeuTtsSynthesizer.hpp"
#include "tests/support/NeuTtsForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::neutts;

void NeuTtsDecodeLoop(benchmark::State& state) {
  testsupport::TempDir dir("neutts-bench");
  testsupport::writeNeuTtsRepository(dir / "neutts-2e", {.nullDecode = true});
  const NeuTtsSynthesizer synthesizer(NeuTtsModels::load(dir.path()));
  synthesizer.synthesize("hello", "emily", "neutral", 1.0f, 50, 1);  // warm-up: the runtime optimises each program
  std::vector<double> loop, host;
  for (auto _ : state) {
    const auto forwardBefore = platform::ml::MLModel::forwardNanosecondsOnThisThread();
    const auto result = synthesizer.synthesize("hello", "emily", "neutral", 1.0f, 50, 1);
    const double forwardMs =
        static_cast<double>(platform::ml::MLModel::forwardNanosecondsOnThisThread() - forwardBefore) / 1e6;
    const double decodeMs = result.decodeSeconds * 1000.0;
    const double decodeForwardMs = forwardMs - (result.prefillSeconds + result.codecSeconds) * 1000.0;
    loop.push_back(decodeMs / result.generatedTokenCount);
    host.push_back((decodeMs - std::max(decodeForwardMs, 0.0)) / result.generatedTokenCount);
    state.counters["tokens"] = result.generatedTokenCount;
  }
  benchsupport::reportSpread(state, "loop_ms_per_token", loop);
  benchsupport::reportSpread(state, "host_ms_per_token", host);
}
BENCHMARK(NeuTtsDecodeLoop)->Iterations(5)->Unit(benchmark::kMillisecond);

void NeuTtsTopKPass(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<float> logits(count);
  for (std::size_t i = 0; i < count; ++i) logits[i] = std::sin(0.001f * static_cast<float>(i * 7919 % 100003)) * 8.0f;
  std::uint64_t generator = 1;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(sampleTopK(logits, 50, 1.0f, 3, generator));
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["ns_per_logit"] = ns / (static_cast<double>(state.iterations()) * static_cast<double>(count));
}
BENCHMARK(NeuTtsTopKPass)->Arg(65536)->Arg(131072)->Arg(262144)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
