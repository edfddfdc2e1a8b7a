// The Brevant and Ovalind engines' own cost per chunk around their models, and the cost of their
// Gaussian pairs:
//   BrevantChunkHostTime — one 240-character IPA chunk through the manager (micro: 192 latent
//     channels) over the forged models of tests/support/PhonemeEngineForge.hpp: symbols, the
//     encoder's window, durations, the latent drawn frame by frame, the bucket's inputs, trimming,
//     fades and clamping. Counters host_ms_min / _median / _max per chunk over batches of 5
//     chunks; host_pct_median = the median as a share of the chunk's audio at 24 kHz (goal: under
//     1 %); audio_ms = the chunk's audio.
//   OvalindChunkHostTime — one 510-scalar phoneme chunk through the manager: encoding, frame
//     counts, expanding 736 channels over the frames, 600 noise samples per frame and reading the
//     audio. The same counters and goal.
//   GaussianPairCost — ns per pair of PairedGaussianSource (draws, uniforms, logarithm, root,
//     cosine and sine) beside a loop that calls only logf, cosf and sinf on the same u1 and theta
//     values, read from arrays: pair_ns, libm_ns, ratio (goal: <= 1.3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench/OutsideModels.hpp"
#include "bench/Spread.hpp"
#include "speech/tts/brevant/BrevantManager.hpp"
#include "speech/tts/common/PairedGaussianSource.hpp"
#include "speech/tts/ovalind/OvalindManager.hpp"
#include "tests/support/PhonemeEngineForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int chunksPerBatch = 5;

template <class Synthesize>
void measureChunks(benchmark::State& state, Synthesize&& synthesize, int sampleRate) {
  double audioMs = 0;
  for (int i = 0; i < 2; ++i) audioMs = 1000.0 * static_cast<double>(synthesize().size()) / sampleRate;
  std::vector<double> perChunk;
  for (auto _ : state) {
    const double host = benchsupport::millisecondsOutsideModels([&] {
      for (int i = 0; i < chunksPerBatch; ++i) benchmark::DoNotOptimize(synthesize());
    });
    perChunk.push_back(host / chunksPerBatch);
  }
  benchsupport::reportSpread(state, "host_ms", perChunk);
  state.counters["audio_ms"] = audioMs;
  state.counters["host_pct_median"] = benchsupport::median(perChunk) / audioMs * 100.0;
}

void BrevantChunkHostTime(benchmark::State& state) {
  testsupport::TempDir dir("brevant-bench");
  testsupport::writeBrevantRepository(dir / "brevant-v2-coreml" / "micro", {.channels = 192});
  using namespace vocastrand::tts::brevant;
  BrevantManager manager(BrevantVariant::micro, dir.path(), platform::ml::MLComputeUnits::cpuOnly,
                         BrevantConstants::defaultNoiseScale, BrevantConstants::defaultSpeed);
  manager.initialize();
  std::string chunk;
  while (chunk.size() < 230) chunk += "\u00F0\u0259 w\u02C8\u025B\u00F0\u025A t\u0259d\u02C8e\u026A, ";
  const std::string ipa = chunk.substr(0, chunk.rfind(' '));
  measureChunks(state, [&] { return manager.synthesizeIpa(ipa, 7); }, BrevantConstants::sampleRate);
}

void OvalindChunkHostTime(benchmark::State& state) {
  testsupport::TempDir dir("ovalind-bench");
  std::map<std::string, int> vocabulary;
  const char* symbols[] = {"a", "b", "d", "e", "h", "k", "l", "m", "n", "o", "s", "t", "w", " ", ",", "."};
  for (int i = 0; i < 16; ++i) vocabulary[symbols[i]] = i + 1;
  testsupport::writeOvalindRepository(dir / "ovalind-8m-coreml" / "int8", vocabulary);
  using namespace vocastrand::tts::ovalind;
  OvalindManager manager(OvalindVariant::int8, dir.path(), platform::ml::MLComputeUnits::cpuOnly);
  try {
    manager.initialize();
  } catch (const std::exception&) {
    // The English front end is not needed for phoneme input.
  }
  std::string phonemes;
  while (phonemes.size() < 510) phonemes += "hello world, make a note. ";
  phonemes.resize(505);
  measureChunks(state, [&] { return manager.synthesizePhonemes(phonemes, 1.0F, 3); }, OvalindConstants::sampleRate);
}

void GaussianPairCost(benchmark::State& state) {
  constexpr int pairs = 1 << 16;
  // The floor's inputs: the same u1 and theta values the pairs use, taken beforehand.
  std::vector<float> u1(pairs);
  std::vector<float> theta(pairs);
  vocastrand::tts::PairedGaussianSource inputs(42);
  for (int i = 0; i < pairs; ++i) {
    u1[i] = inputs.nextUniform();
    theta[i] = inputs.nextUniform() * vocastrand::tts::PairedGaussianSource::twoPi;
  }
  std::vector<double> ours;
  std::vector<double> libm;
  float sink = 0;
  for (auto _ : state) {
    vocastrand::tts::PairedGaussianSource source(42);
    auto started = Clock::now();
    for (int i = 0; i < pairs; ++i) {
      const auto [a, b] = source.nextPair();
      sink += a + b;
    }
    ours.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count() / pairs);
    started = Clock::now();
    for (int i = 0; i < pairs; ++i) sink += logf(u1[i]) + cosf(theta[i]) + sinf(theta[i]);
    libm.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count() / pairs);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["pair_ns"] = benchsupport::median(ours);
  state.counters["libm_ns"] = benchsupport::median(libm);
  state.counters["ratio"] = benchsupport::median(ours) / benchsupport::median(libm);
}

BENCHMARK(BrevantChunkHostTime)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(OvalindChunkHostTime)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(GaussianPairCost)->Iterations(31)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
