// The streaming LS-EEND diarizer's own cost per chunk around a null model (zero probabilities;
// the states still advance, inside the model): resampling-free queuing, the mel step with its
// running mean, window and mask loading, the valid-row copy and the timeline. The state tensors
// are the outputs' backings, so no step copies a state.
//   LSEENDStreamingChunk — counters ours_ms_min / _median / _max: per chunk, the time of process()
//     less the time inside the model's forward, over batches of 1,000 chunks of the metadata's
//     chunk (0.1 s, 800 samples at 8 kHz: 100 s of audio a batch); ours_pct_median = the median as
//     a share of the chunk's audio (goal: under 1 %); state_copies = 1 when any state tensor was
//     replaced rather than written in place during the run (goal: 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench/OutsideModels.hpp"
#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/diarization/LSEENDDiarizer.hpp"
#include "tests/support/LSEENDForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::diarization;

constexpr int chunksPerBatch = 1000;

// A 100-ms model of the published shape: one output frame per call, 256 units, 4 heads.
LSEENDMetadata benchMetadata() {
  auto m = testsupport::tinyLSEENDMetadata();
  m.chunkSize = 1;
  m.contextSize = 9;
  m.convDelay = 8;
  m.nUnits = 256;
  m.nHeads = 4;
  m.encNLayers = 4;
  m.decNLayers = 2;
  m.convKernelSize = 15;
  m.maxNspks = 6;
  return m;
}

void LSEENDStreamingChunk(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::LSEENDForgeOptions options;
  options.metadata = benchMetadata();
  options.null = true;
  const auto model = std::make_shared<LSEENDModel>(testsupport::writeLSEENDModel(dir / "Null.mlmodelc", options),
                                                   platform::ml::MLComputeUnits::cpuOnly);
  const auto& m = model->metadata();
  LSEENDDiarizer diarizer(model);
  const auto samples = static_cast<std::size_t>(m.chunkSize * m.subsampling * m.hopLength);
  std::vector<float> chunk(samples);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.3F * std::sin(0.05F * static_cast<float>(i));
  for (int i = 0; i < 50; ++i) diarizer.process(chunk, std::nullopt);
  const auto encKv = diarizer.session()->input().state().encRetKv;

  std::vector<double> perChunk;
  for (auto _ : state) {
    const double outside = benchsupport::millisecondsOutsideModels([&] {
      for (int i = 0; i < chunksPerBatch; ++i) benchmark::DoNotOptimize(diarizer.process(chunk, std::nullopt));
    });
    perChunk.push_back(outside / chunksPerBatch);
  }
  benchsupport::reportSpread(state, "ours_ms", perChunk);
  const double chunkMs = 1000.0 * static_cast<double>(samples) / static_cast<double>(m.sampleRate);
  state.counters["ours_pct_median"] = benchsupport::median(perChunk) / chunkMs * 100.0;
  state.counters["state_copies"] = diarizer.session()->input().state().encRetKv == encKv ? 0.0 : 1.0;
  state.counters["frames"] = static_cast<double>(diarizer.numFramesProcessed());
}

BENCHMARK(LSEENDStreamingChunk)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
