// The offline segmentation's own cost around its model, on one hour of audio (1,800 windows of
// 10 s every 2 s, in batches of 32) with a null segmentation model (zeros of the output shape):
//   OfflineSegmentation1h — counters ours_ms (the whole run less the time inside the model's
//     forward: window shifting, batching, log-softmax, speaker weights), floor_ms (one memcpy of
//     every window's samples into the rows of a 32-window batch) and ratio = ours / floor
//     (goal: <= 2). Both run warm (one untimed run comes first) and alternate; ours_ms and floor_ms
//     are each the best of the runs, pair_ratio_min/median/max the spread of the runs' ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/diarization/OfflineSegmentationProcessor.hpp"
#include "tests/support/DiarizationForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vocastrand::diarization::OfflineDiarizerConfig;

constexpr std::int64_t hourSamples = 3600LL * 16000;

std::vector<float> noise(std::int64_t count) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> sample(-0.5F, 0.5F);
  std::vector<float> samples(static_cast<std::size_t>(count));
  for (float& s : samples) s = sample(random);
  return samples;
}

// One memcpy of every window's samples (the part inside the audio) into a 32-row batch.
double copyFloorMilliseconds(const std::vector<float>& audio, const OfflineDiarizerConfig& config) {
  const std::int64_t W = config.samplesPerWindow();
  const std::int64_t S = config.samplesPerStep();
  const auto N = static_cast<std::int64_t>(audio.size());
  std::vector<float> batch(static_cast<std::size_t>(32 * W));
  const auto start = Clock::now();
  std::int64_t row = 0;
  for (std::int64_t offset = 0; offset < N; offset += S) {
    const std::int64_t count = std::min(W, N - offset);
    std::memcpy(batch.data() + (row % 32) * W, audio.data() + offset, static_cast<std::size_t>(count) * sizeof(float));
    ++row;
  }
  benchmark::DoNotOptimize(batch.data());
  benchmark::ClobberMemory();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void OfflineSegmentation1h(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::SegmentationForgeOptions options;
  options.null = true;
  // One intra-op thread: the null model's few operations gain nothing from more, and idle
  // worker threads spinning beside the run would slow both figures.
  platform::ml::MLModelConfiguration configuration;
  configuration.intraOpThreads = 1;
  const auto model = platform::ml::MLModel::load(
      testsupport::writeOfflineSegmentationModel(dir / "Null.mlmodelc", options), configuration);
  const vocastrand::ArrayAudioSampleSource source(noise(hourSamples));
  const OfflineDiarizerConfig& config = OfflineDiarizerConfig::defaultConfig;
  const vocastrand::diarization::OfflineSegmentationProcessor processor;
  // One untimed run first: the processor's pooled batch buffers and the heap the output grows in
  // are warm afterwards, as the floor's destination buffer is.
  benchmark::DoNotOptimize(processor.process(source, *model, config).numChunks);
  // Ours and the floor alternate, so that each pair meets the same load: the ratio of each pair
  // is reported with its spread, and the best of the runs for both figures (on a shared machine a
  // run is only ever slowed down).
  double ours = std::numeric_limits<double>::infinity();
  double floor = std::numeric_limits<double>::infinity();
  std::vector<double> pairRatios;
  std::int64_t chunks = 0;
  for (auto _ : state) {
    const auto forwardBefore = platform::ml::MLModel::forwardNanosecondsOnThisThread();
    const auto start = Clock::now();
    const auto output = processor.process(source, *model, config);
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double forward =
        static_cast<double>(platform::ml::MLModel::forwardNanosecondsOnThisThread() - forwardBefore) / 1e6;
    chunks = output.numChunks;
    const double floorRun = copyFloorMilliseconds(source.samples(), config);
    ours = std::min(ours, total - forward);
    floor = std::min(floor, floorRun);
    pairRatios.push_back((total - forward) / floorRun);
  }
  state.counters["windows"] = static_cast<double>(chunks);
  state.counters["ours_ms"] = ours;
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = ours / floor;
  benchsupport::reportSpread(state, "pair_ratio", pairRatios);
}
BENCHMARK(OfflineSegmentation1h)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
