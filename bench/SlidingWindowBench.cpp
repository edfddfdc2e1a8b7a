// One hour of planted audio (a two-block word on every fourth 80-ms block) streamed into the sliding-window
// recognizer in real-time-sized pieces (100 ms, 1,600 samples) on the tiny forged Parakeet v3 set
// at the real widths, then flushed. The final transcript is checked against the planted words.
//
// Reported, rounds alternating ours and the floor (least, median and most):
//   outside_ms_per_window  ours: the time this thread spent outside the models' `forward` over the
//                          whole hour (appending, cutting, decoding windows, reconciling tokens,
//                          texts, updates), per decoded window (11 s of new audio each);
//   floor_ms_per_window    the same windows handed straight to AsrManager::transcribeChunk with
//                          the whole token history, as a plain caller keeps it, nothing else (the
//                          manager hands over only the tail that can matter, so ours can be less);
//   layer_ms_per_window    ours less the floor;
//   peak_buffered_samples  the most samples the manager held at once (goal: 416,000, 26 s);
//   windows                decoded windows.
// CORVANE_BENCH_THREADS sets the intra-op thread count; CORVANE_BENCH_ROUNDS the rounds (3).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <span>
#include <stdexcept>

#include "bench/OutsideModels.hpp"
#include "bench/Spread.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/sliding/SlidingWindowAsrManager.hpp"
#include "tests/support/PlantedWords.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
using namespace vocastrand::asr::sliding;
namespace fs = std::filesystem;

constexpr std::int64_t hourSamples = 3600LL * 16000;
constexpr std::size_t pieceSamples = 1600;

struct Fixture {
  testsupport::TempDir folder{"corvane-bench"};
  std::optional<AsrModels> models;
  std::vector<float> audio;
  std::vector<int> planted;
};

Fixture& fixture() {
  static Fixture made;
  static const bool ready = [] {
    Fixture& f = made;
    const auto version = AsrModelVersion::v3;
    const fs::path repository = f.folder.path() / folderName(version);
    testsupport::writeTdtSet(repository, testsupport::straddlingWordSetOptions(version));
    AsrModelLoadOptions load;
    load.configuration = AsrModels::defaultConfiguration();
    if (const char* threads = std::getenv("CORVANE_BENCH_THREADS")) load.configuration->intraOpThreads = std::atoi(threads);
    f.models = AsrModels::loadLocal(repository, version, ParakeetEncoderPrecision::int8, load);
    const testsupport::PlantedWords planted = testsupport::straddlingPlantedWords(hourSamples);
    for (const auto& [token, frame] : planted.tokens) f.planted.push_back(static_cast<int>(token));
    f.audio = testsupport::tdtScriptedAudio(planted.blockCodes, static_cast<std::size_t>(hourSamples));
    return true;
  }();
  (void)ready;
  return made;
}

struct Run {
  double outsideMs = 0;
  std::vector<SlidingWindowAsrManager::WindowSpan> windows;
  std::int64_t peakBuffered = 0;
};

// The hour through the sliding-window manager, fed from this thread.
Run ours(const Fixture& f) {
  SlidingWindowAsrManager manager;
  manager.loadModels(*f.models);
  manager.startStreaming(AudioSource::microphone);
  const std::span<const float> audio(f.audio);
  Run run;
  run.outsideMs = benchsupport::millisecondsOutsideModels([&] {
    for (std::size_t at = 0; at < audio.size(); at += pieceSamples) {
      manager.appendSamplesAndProcess(audio.subspan(at, std::min(pieceSamples, audio.size() - at)));
    }
    manager.flushRemaining();
  });
  if (manager.accumulatedTokens() != f.planted) throw std::runtime_error("the hour gave other tokens than planted");
  run.windows = manager.windowSpans();
  run.peakBuffered = manager.progress().peakBufferedSamples;
  return run;
}

// The same windows straight through transcribeChunk, keeping only the token history.
double floor(const Fixture& f, const std::vector<SlidingWindowAsrManager::WindowSpan>& windows) {
  AsrManager manager(ASRConfig::defaultConfig(), *f.models);
  TdtDecoderState state(manager.decoderLayerCount());
  std::vector<int> tokens;
  std::vector<std::int64_t> frames;
  return benchsupport::millisecondsOutsideModels([&] {
    for (const auto& window : windows) {
      const std::vector<float> samples(f.audio.begin() + window.start, f.audio.begin() + window.end);
      const auto chunk = manager.transcribeChunk(samples, state, tokens, frames, window.start / 1280, window.isLastChunk);
      const auto dropped = static_cast<std::size_t>(chunk.droppedPreviousTokens);
      if (dropped >= 1 && dropped < tokens.size()) {
        tokens.resize(tokens.size() - dropped);
        frames.resize(frames.size() - dropped);
      }
      tokens.insert(tokens.end(), chunk.tokens.begin(), chunk.tokens.end());
      for (const auto frame : chunk.timestamps) frames.push_back(frame + window.start / 1280);
    }
  });
}

void SlidingWindowHour(benchmark::State& state) {
  const Fixture& f = fixture();
  const char* roundsText = std::getenv("CORVANE_BENCH_ROUNDS");
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 3;
  std::vector<double> oursMs, floorMs, layerMs;
  std::int64_t peak = 0;
  std::size_t windows = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const Run run = ours(f);
      const double floorTotal = floor(f, run.windows);
      windows = run.windows.size();
      const double count = static_cast<double>(windows);
      oursMs.push_back(run.outsideMs / count);
      floorMs.push_back(floorTotal / count);
      layerMs.push_back((run.outsideMs - floorTotal) / count);
      peak = std::max(peak, run.peakBuffered);
    }
  }
  benchsupport::reportSpread(state, "outside_ms_per_window", oursMs);
  benchsupport::reportSpread(state, "floor_ms_per_window", floorMs);
  benchsupport::reportSpread(state, "layer_ms_per_window", layerMs);
  state.counters["peak_buffered_samples"] = static_cast<double>(peak);
  state.counters["windows"] = static_cast<double>(windows);
}

BENCHMARK(SlidingWindowHour)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
