// The streaming Sortformer diarizer's own cost per 0.48-s chunk around a null model (zeros of the
// real output shapes): the incremental mel, chunk cutting, the model's input copies, the speaker
// cache and FIFO update with the cache compression, and the timeline.
//   SortformerStreamingChunk — counters ours_ms_min / _median / _max: per chunk, the time of
//     process() less the time inside the model's forward, over batches of 400 chunks (3.2 min of
//     audio each) after a warm-up that fills the speaker cache, so that every batch compresses it
//     about 80 times; ours_pct_median = the median as a share of the 480-ms chunk
//     (goal: under 2 ms, 0.4 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench/OutsideModels.hpp"
#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/diarization/SortformerDiarizer.hpp"
#include "tests/support/SortformerForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::diarization;

constexpr std::size_t chunkSamples = 7680;  // 6 output frames of 0.08 s
constexpr int chunksPerBatch = 400;

void SortformerStreamingChunk(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::SortformerForgeOptions options;
  options.null = true;
  const auto folder = testsupport::writeSortformerModel(dir / "Null.mlmodelc", options);
  SortformerDiarizer diarizer;
  diarizer.initialize(folder, platform::ml::MLComputeUnits::cpuOnly);
  std::vector<float> chunk(chunkSamples);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.3F * std::sin(0.05F * static_cast<float>(i));
  // Warm-up: the FIFO and speaker cache fill and the first compressions run.
  for (int i = 0; i < 100; ++i) diarizer.process(chunk, std::nullopt);

  std::vector<double> perChunk;
  for (auto _ : state) {
    const double outside = benchsupport::millisecondsOutsideModels([&] {
      for (int i = 0; i < chunksPerBatch; ++i) benchmark::DoNotOptimize(diarizer.process(chunk, std::nullopt));
    });
    perChunk.push_back(outside / chunksPerBatch);
  }
  benchsupport::reportSpread(state, "ours_ms", perChunk);
  state.counters["ours_pct_median"] = benchsupport::median(perChunk) / 480.0 * 100.0;
  state.counters["frames"] = static_cast<double>(diarizer.numFramesProcessed());
}

BENCHMARK(SortformerStreamingChunk)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
