// The chunked diarizer's own figures:
//   DiarizationErrorRate3h — DiarizationDER::compute of three hours at 10-ms frames (1,080,001
//     frames), ten reference and ten hypothesis speakers taking turns of 1 to 10 s: ms (the best
//     run; goal: under 1,000), peak_mb (how far the peak resident size grew during one run),
//     grid_mb (frames × speakers of both sides, one byte each) and memory_ratio = peak / grid
//     (goal: <= 2).
//   ChunkedDiarizerChunk — DiarizerManager::performCompleteDiarization on 100 s of noise with a
//     null segmentation model (no speaker, so no embedding prediction): ours_ms, the time per 10-s
//     chunk less the time inside the models' forward (goal: under 2 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <vector>

#include "bench/OutsideModels.hpp"
#include "bench/PeakMemory.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/diarization/DiarizationDER.hpp"
#include "speech/diarization/DiarizerManager.hpp"
#include "tests/support/ChunkedDiarizationForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vocastrand::diarization;

// Consecutive turns of 1 to 10 s over `seconds`, each by one of `speakers` labels.
std::vector<DERSpeakerSegment> turns(const char* prefix, int speakers, double seconds, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> length(1.0, 10.0);
  std::vector<DERSpeakerSegment> list;
  for (double start = 0; start < seconds;) {
    const double end = std::min(seconds, start + length(random));
    list.push_back({prefix + std::to_string(random() % speakers), start, end});
    start = end;
  }
  return list;
}

void DiarizationErrorRate3h(benchmark::State& state) {
  constexpr double seconds = 3 * 3600.0;
  const auto ref = turns("r", 10, seconds, 1);
  const auto hyp = turns("h", 10, seconds, 2);
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(DiarizationDER::compute(ref, hyp, 0.01, 0.25).der);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double peak =
      benchsupport::peakGrowthMegabytes([&] { benchmark::DoNotOptimize(DiarizationDER::compute(ref, hyp, 0.01, 0.25).der); });
  const double grid = (seconds / 0.01 + 1) * 20.0 / (1024.0 * 1024.0);
  state.counters["ms"] = best;
  state.counters["peak_mb"] = peak;
  state.counters["grid_mb"] = grid;
  state.counters["memory_ratio"] = peak / grid;
}
BENCHMARK(DiarizationErrorRate3h)->Iterations(5)->Unit(benchmark::kMillisecond);

void ChunkedDiarizerChunk(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto folder = testsupport::writeChunkedDiarizerSet(dir / "set", true);
  platform::ml::MLModelConfiguration configuration;
  configuration.intraOpThreads = 1;
  DiarizerManager manager;
  manager.initialize(DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc",
                                          configuration));
  std::mt19937 random(3);
  std::uniform_real_distribution<float> sample(-0.5F, 0.5F);
  std::vector<float> audio(100 * 16000);
  for (float& s : audio) s = sample(random);
  benchmark::DoNotOptimize(manager.performCompleteDiarization(audio).segments.size());  // warm
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const double outside = benchsupport::millisecondsOutsideModels(
        [&] { benchmark::DoNotOptimize(manager.performCompleteDiarization(audio).segments.size()); });
    best = std::min(best, outside / 10.0);
  }
  state.counters["ours_ms"] = best;
}
BENCHMARK(ChunkedDiarizerChunk)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
