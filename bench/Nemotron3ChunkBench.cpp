// The streaming Nemotron 3 diarizer's own cost per 0.72-s chunk of the "fast" preset around a null
// model (zero outputs of the real shapes): the streaming mel front end, window cutting, the model
// set's input copies and output readout, and the speaker-cache and FIFO update with its
// compressions.
//   Nemotron3StreamingChunk — counters ours_ms_min / _median / _max: per chunk, the time of
//     appendAudio + processBufferedAudio less the time inside the model's forward, over batches of
//     100 chunks (72 s of audio) after a warm-up that fills the speaker cache; ours_pct_median =
//     the median as a share of the 720-ms chunk (goal: under 1 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench/OutsideModels.hpp"
#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/diarization/Nemotron3Diarizer.hpp"
#include "tests/support/Nemotron3Forge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::diarization;

constexpr std::size_t chunkSamples = 11520;  // 72 frames of 10 ms
constexpr int chunksPerBatch = 100;

void Nemotron3StreamingChunk(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto& config = Nemotron3Config::fast;
  const auto folder = testsupport::writeNemotron3Set(dir / "null", config, {.null = true});
  Nemotron3Diarizer diarizer(config, Nemotron3Models::load(config, folder, platform::ml::MLComputeUnits::cpuOnly));
  std::vector<float> chunk(chunkSamples);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.3F * std::sin(0.05F * static_cast<float>(i));
  for (int i = 0; i < 60; ++i) {
    diarizer.appendAudio(chunk);
    diarizer.processBufferedAudio();
  }
  std::vector<double> perChunk;
  for (auto _ : state) {
    const double outside = benchsupport::millisecondsOutsideModels([&] {
      for (int i = 0; i < chunksPerBatch; ++i) {
        diarizer.appendAudio(chunk);
        benchmark::DoNotOptimize(diarizer.processBufferedAudio());
      }
    });
    perChunk.push_back(outside / chunksPerBatch);
  }
  benchsupport::reportSpread(state, "ours_ms", perChunk);
  state.counters["ours_pct_median"] = benchsupport::median(perChunk) / 720.0 * 100.0;
  state.counters["rows"] = static_cast<double>(diarizer.streamedFrameCount());
  state.counters["cache_compressed"] = diarizer.state().spkcacheCompressed ? 1.0 : 0.0;
}

BENCHMARK(Nemotron3StreamingChunk)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
