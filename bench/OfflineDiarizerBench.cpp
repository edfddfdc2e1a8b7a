// The offline diarizer end to end on one hour of audio with the tiny forged models (two tone
// "speakers" taking turns), read from a 16-kHz mono WAV file through the disk-backed source:
//   OfflineDiarizer1h — counters prepare_wall_s (the prepare stage's wall time), segmentation_s
//     and extraction_s (each worker's own wall time), overlap = prepare_wall / (segmentation +
//     extraction) (goal: < 1, the two workers overlap), cluster_s (the cluster stage),
//     peak_rss_growth_mb (how far the peak resident size grows while the file is diarized, models
//     loaded and prewarmed beforehand; goal: < 100 MB, since the source is memory-mapped) and
//     peak_rss_growth_cold_mb (the same with the models loaded but never run before).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <vector>

#include "bench/PeakMemory.hpp"
#include "speech/diarization/OfflineDiarizerManager.hpp"
#include "speech/foundation/AudioSourceFactory.hpp"
#include "tests/support/DiarizationForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vocastrand;
using namespace vocastrand::diarization;

constexpr std::int64_t sampleRate = 16000;
constexpr std::int64_t hourSeconds = 3600;

template <class T>
void put(std::ofstream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// One hour of 16-bit mono audio written block by block: 8-s turns of a 300-Hz and a 1200-Hz
// speaker, each followed by 2 s of silence.
void writeTurnsWav(const std::filesystem::path& file) {
  const std::uint32_t samples = hourSeconds * sampleRate;
  std::ofstream out(file, std::ios::binary);
  out.write("RIFF", 4);
  put<std::uint32_t>(out, 36 + samples * 2);
  out.write("WAVEfmt ", 8);
  put<std::uint32_t>(out, 16);
  put<std::uint16_t>(out, 1);
  put<std::uint16_t>(out, 1);
  put<std::uint32_t>(out, sampleRate);
  put<std::uint32_t>(out, sampleRate * 2);
  put<std::uint16_t>(out, 2);
  put<std::uint16_t>(out, 16);
  out.write("data", 4);
  put<std::uint32_t>(out, samples * 2);
  std::vector<std::int16_t> block(static_cast<std::size_t>(sampleRate));
  for (std::int64_t second = 0; second < hourSeconds; ++second) {
    const std::int64_t turn = second / 10;
    const bool speaking = second % 10 < 8;
    const double hertz = turn % 2 == 0 ? 300.0 : 1200.0;
    for (std::int64_t i = 0; i < sampleRate; ++i) {
      const double t = static_cast<double>(second * sampleRate + i) / sampleRate;
      block[static_cast<std::size_t>(i)] =
          speaking ? static_cast<std::int16_t>(16000.0 * std::sin(2 * std::numbers::pi * hertz * t)) : 0;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
  }
}

OfflineDiarizerModels loadModels(const std::filesystem::path& set) {
  OfflineDiarizerModels models;
  models.segmentationModel = platform::ml::MLModel::load(set / "Segmentation.mlmodelc");
  models.fbankModel = platform::ml::MLModel::load(set / "FBank.mlmodelc");
  models.embeddingModel = platform::ml::MLModel::load(set / "Embedding.mlmodelc");
  models.pldaRhoModel = platform::ml::MLModel::load(set / "PldaRho.mlmodelc");
  models.pldaPsi = std::vector<double>(128, 1.0);
  return models;
}

void OfflineDiarizer1h(benchmark::State& state) {
  testsupport::TempDir dir("offline-diarizer-bench");
  const auto set = testsupport::writeOfflineDiarizerSet(dir / "set");
  const auto wav = dir / "hour.wav";
  writeTurnsWav(wav);

  // Memory first, in children that have started no model threads before they fork: with the models
  // loaded and prewarmed, as the manager's own model preparation leaves them, and with the models
  // only loaded, so that their first runs (the runtime's one-time graph work and the library code
  // they page in) count too.
  const auto growth = [&](bool prewarmed) {
    std::optional<OfflineDiarizerManager> measured;
    return benchsupport::peakGrowthMegabytes(
        [&] { benchmark::DoNotOptimize(measured->process(wav).segments.size()); },
        [&] {
          const auto models = loadModels(set);
          measured.emplace();
          measured->initialize(models);
          if (!prewarmed) return;
          measured->prewarmSegmentationModel(*models.segmentationModel);
          measured->prewarmEmbeddingStack(models);
        });
  };
  const double prewarmedGrowth = growth(true);
  const double coldGrowth = growth(false);

  OfflineDiarizerManager manager;
  manager.initialize(loadModels(set));
  for (auto _ : state) {
    const auto loaded = AudioSourceFactory().makeDiskBackedSource(wav, sampleRate);
    auto source = std::make_shared<const DiskBackedAudioSampleSource>(loaded.source);
    const auto prepared = manager.prepare(source, loaded.loadDuration);
    const auto clusterStart = Clock::now();
    const auto result = manager.cluster(prepared);
    const double cluster = std::chrono::duration<double>(Clock::now() - clusterStart).count();
    source->cleanup();
    state.counters["prepare_wall_s"] = prepared.prepareWallSeconds;
    state.counters["segmentation_s"] = prepared.segmentationSeconds;
    state.counters["extraction_s"] = prepared.embeddingExtractionSeconds;
    state.counters["overlap"] =
        prepared.prepareWallSeconds / (prepared.segmentationSeconds + prepared.embeddingExtractionSeconds);
    state.counters["cluster_s"] = cluster;
    state.counters["speakers"] = static_cast<double>(result.speakerDatabase ? result.speakerDatabase->size() : 0);
  }
  state.counters["peak_rss_growth_mb"] = prewarmedGrowth;
  state.counters["peak_rss_growth_cold_mb"] = coldGrowth;
}
BENCHMARK(OfflineDiarizer1h)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
