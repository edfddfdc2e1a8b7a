// One hour of planted audio (a word on every third 80-ms block) as a 16 kHz mono 16-bit WAV file,
// through the manager's transcribe(file), which maps the file in place and decodes it disk-backed,
// against the same audio passed as samples already in memory, on the tiny forged Parakeet v3 set
// at the real widths. Both results are checked against the planted words.
//
// Reported (rounds alternate the two paths, three rounds):
//   file_seconds, samples_seconds   wall time of one transcription (median, least, most);
//   file_over_samples               the ratio, round by round;
//   file_anon_growth_mb             the most the process's anonymous memory (RssAnon + VmSwap, as
//                                   SystemInfo reads it, sampled every 10 ms) rose during a
//                                   transcribe(file) of the hour above what it held before;
//   file10_anon_growth_mb           the same for a ten-minute file, to set beside the hour's;
//   samples_anon_growth_mb          the same for transcribe(samples) of the hour (the samples
//                                   themselves, 230 MB, held before and not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "bench/Spread.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/SystemInfo.hpp"
#include "tests/support/PlantedWav.hpp"
#include "tests/support/PlantedWords.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
namespace fs = std::filesystem;

constexpr float levelStep = 0.01F;
constexpr std::int64_t hourSamples = 3600LL * 16000;
constexpr std::int64_t tenMinuteSamples = 600LL * 16000;

struct Recording {
  fs::path file;
  std::string text;  // what the planted words read as
};

struct Fixture {
  testsupport::TempDir folder{"corvane-bench"};
  std::optional<AsrModels> models;
  Recording hour;
  Recording tenMinutes;
};

Recording plantedFile(const fs::path& file, std::int64_t samples, AsrManager& manager) {
  const testsupport::PlantedWords words = testsupport::plantedWords(samples);
  testsupport::writePlantedWav(file, words.blockCodes, samples, 16000, levelStep);
  std::vector<int> ids;
  for (const auto& [id, at] : words.tokens) ids.push_back(static_cast<int>(id));
  return {file, manager.convertTokensToText(ids)};
}

Fixture& fixture() {
  static Fixture made;
  static const bool ready = [] {
    Fixture& f = made;
    const fs::path repository = testsupport::plantedWordSetFolder(AsrModelVersion::v3, levelStep);
    f.models = AsrModels::loadLocal(repository, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    AsrManager manager(ASRConfig::defaultConfig(), *f.models);
    f.hour = plantedFile(f.folder / "hour.wav", hourSamples, manager);
    f.tenMinutes = plantedFile(f.folder / "ten-minutes.wav", tenMinuteSamples, manager);
    return true;
  }();
  (void)ready;
  return made;
}

double anonymousBytes() { return static_cast<double>(SystemInfo::currentPhysicalFootprintBytes().value_or(0)); }

// Runs `work` while a sampler reads the anonymous memory every 10 ms; returns the seconds it took
// and stores how far the memory rose above what it was before.
template <class Work>
double measured(Work&& work, double& anonymousGrowth) {
  const double before = anonymousBytes();
  std::atomic<bool> running{true};
  std::atomic<double> peak{before};
  std::thread sampler([&] {
    while (running.load()) {
      const double now = anonymousBytes();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto started = std::chrono::steady_clock::now();
  work();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  running.store(false);
  sampler.join();
  anonymousGrowth = std::max(peak.load(), anonymousBytes()) - before;
  return seconds;
}

void check(const ASRResult& result, const Recording& recording) {
  if (result.text != recording.text) throw std::runtime_error("the recording decoded to other words");
}

void LongAudioFileAgainstSamples(benchmark::State& state) {
  Fixture& f = fixture();
  AsrManager manager(ASRConfig::defaultConfig(), *f.models);
  const std::vector<float> samples = AudioConverter(16000.0).resampleAudioFile(f.hour.file);
  if (static_cast<std::int64_t>(samples.size()) != hourSamples) throw std::runtime_error("the hour read short");
  TdtDecoderState decoderState(2);
  const auto viaFile = [&](const Recording& recording) { check(manager.transcribe(recording.file, decoderState), recording); };
  const auto viaSamples = [&] { check(manager.transcribe(samples, decoderState), f.hour); };
  // Warm: the pool's managers, runtime threads and allocator arenas exist before the measured runs.
  viaFile(f.hour);
  viaSamples();

  constexpr double megabyte = 1024.0 * 1024.0;
  std::vector<double> fileSeconds, samplesSeconds, ratio;
  double fileGrowth = 0, samplesGrowth = 0, tenMinuteGrowth = 0;
  int round = 0;
  for (auto _ : state) {
    double growth = 0;
    double file = 0, inMemory = 0;
    if (round % 2 == 0) {
      file = measured([&] { viaFile(f.hour); }, growth);
      fileGrowth = std::max(fileGrowth, growth);
      inMemory = measured(viaSamples, growth);
      samplesGrowth = std::max(samplesGrowth, growth);
    } else {
      inMemory = measured(viaSamples, growth);
      samplesGrowth = std::max(samplesGrowth, growth);
      file = measured([&] { viaFile(f.hour); }, growth);
      fileGrowth = std::max(fileGrowth, growth);
    }
    measured([&] { viaFile(f.tenMinutes); }, growth);
    tenMinuteGrowth = std::max(tenMinuteGrowth, growth);
    fileSeconds.push_back(file);
    samplesSeconds.push_back(inMemory);
    ratio.push_back(file / inMemory);
    ++round;
  }
  benchsupport::reportSpread(state, "file_seconds", fileSeconds);
  benchsupport::reportSpread(state, "samples_seconds", samplesSeconds);
  benchsupport::reportSpread(state, "file_over_samples", ratio);
  state.counters["file_anon_growth_mb"] = fileGrowth / megabyte;
  state.counters["file10_anon_growth_mb"] = tenMinuteGrowth / megabyte;
  state.counters["samples_anon_growth_mb"] = samplesGrowth / megabyte;
}

BENCHMARK(LongAudioFileAgainstSamples)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
