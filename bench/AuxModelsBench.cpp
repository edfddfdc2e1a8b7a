// The auxiliary audio models' own cost around their (forged) models:
//   LocalVqeRealtime16ms — one enhancer stream call of a 16-ms block (turn queue and model call)
//     with the 256-sample delay model; counter p99_ms beside the block's 16 ms (goal: < 1.6 ms).
//   VadChunkHostTime — one 256-ms voice-activity chunk; counters host_us (the time outside the
//     model's forward) and host_pct of the 256 ms the chunk covers (goal: < 1 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/aux/LocalVqeStream.hpp"
#include "speech/aux/VadManager.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> noise(std::size_t count) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> sample(-0.5F, 0.5F);
  std::vector<float> samples(count);
  for (float& s : samples) s = sample(random);
  return samples;
}

void LocalVqeRealtime16ms(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::LocalVqeForgeOptions options;
  options.samplesPerCall = 256;
  vocastrand::aux::LocalVqeStream stream(
      platform::ml::MLModel::load(testsupport::writeLocalVqeDelayModel(dir / "delay.mlmodelc", options)), 256);
  const std::vector<float> mic = noise(256);
  const std::vector<float> reference(256, 0.0F);
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(stream.enhance(mic, reference));
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  const double p99 = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
  state.counters["p99_ms"] = p99;
  state.counters["block_ms"] = 16.0;
  state.counters["p99_pct_of_block"] = p99 / 16.0 * 100.0;
}
BENCHMARK(LocalVqeRealtime16ms)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void VadChunkHostTime(benchmark::State& state) {
  testsupport::TempDir dir;
  vocastrand::aux::VadManager manager(vocastrand::aux::VadConfig::defaultConfig(),
                                      platform::ml::MLModel::load(testsupport::writeVadModel(dir / "vad.mlmodelc")));
  const std::vector<float> chunk = noise(4096);
  vocastrand::aux::VadState carried = vocastrand::aux::VadState::initial();
  double hostSeconds = 0;
  for (auto _ : state) {
    const auto forwardBefore = platform::ml::MLModel::forwardNanosecondsOnThisThread();
    const auto start = Clock::now();
    carried = manager.processChunk(chunk, carried).outputState;
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const double forward =
        static_cast<double>(platform::ml::MLModel::forwardNanosecondsOnThisThread() - forwardBefore) / 1e9;
    hostSeconds += total - forward;
  }
  const double hostPerChunk = hostSeconds / static_cast<double>(state.iterations());
  state.counters["host_us"] = hostPerChunk * 1e6;
  state.counters["host_pct"] = hostPerChunk / 0.256 * 100.0;
}
BENCHMARK(VadChunkHostTime)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
