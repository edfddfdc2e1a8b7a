// Supertonic-3's own cost per chunk around its models: chunking and preparing the text, the id and
// style tensors, the noise latent, padding to the estimator's bucket, the eight denoising steps'
// inputs, cropping, reading the vocoder's samples and trimming them: the time of one synthesis less
// the time inside the models' forward.
//   Supertonic3ChunkHostTime — a 70-character English chunk through the manager, default
//     configuration (44100 Hz, 144 channels, 3072 samples per frame), bucketed int4 estimator,
//     8 steps; the forged duration predictor gives 0.06 s per prepared scalar (about 4.6 s of
//     audio, a realistic chunk). Counters host_ms_min / _median / _max per chunk over batches of
//     10 chunks; host_pct_median = the median as a share of the chunk's audio at 44100 Hz (goal:
//     under 1 %); audio_ms = the chunk's audio.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/OutsideModels.hpp"
#include "bench/Spread.hpp"
#include "speech/tts/supertonic3/Supertonic3Manager.hpp"
#include "speech/tts/supertonic3/Supertonic3ResourceDownloader.hpp"
#include "tests/support/Supertonic3Forge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::supertonic3;

constexpr int chunksPerBatch = 10;

void Supertonic3ChunkHostTime(benchmark::State& state) {
  testsupport::TempDir dir("supertonic3-bench");
  auto options = testsupport::supertonic3DefaultConfiguration();
  options.secondsPerScalar = 0.06;
  testsupport::writeSupertonic3Repository(dir / "supertonic-3", options);
  Supertonic3Manager manager(dir.path(), platform::ml::MLComputeUnits::cpuOnly);
  manager.initialize();
  const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, dir.path());
  const std::string text = "The weather today is mild, with a light breeze from the west at noon.";
  double audioMs = 0;
  for (int i = 0; i < 3; ++i) {
    const auto warm = manager.synthesize(text, "en", style);
    audioMs = 1000.0 * static_cast<double>(warm.samples.size()) / options.sampleRate;
  }

  std::vector<double> perChunk;
  for (auto _ : state) {
    const double host = benchsupport::millisecondsOutsideModels([&] {
      for (int i = 0; i < chunksPerBatch; ++i) benchmark::DoNotOptimize(manager.synthesize(text, "en", style));
    });
    perChunk.push_back(host / chunksPerBatch);
  }
  benchsupport::reportSpread(state, "host_ms", perChunk);
  state.counters["audio_ms"] = audioMs;
  state.counters["host_pct_median"] = benchsupport::median(perChunk) / audioMs * 100.0;
}

BENCHMARK(Supertonic3ChunkHostTime)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
