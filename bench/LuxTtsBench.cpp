// LuxTTS's CPU work around its models:
//  - LuxTtsPromptMel5s: the prompt log-mel of 5 s (120,000 samples at 24 kHz, 469 frames of 1024
//    points, 100 bands) beside torchaudio's MelSpectrogram with the same settings on one thread
//    (tests/speech/tts/luxtts/luxtts-mel-peer.py), our band product on one BLAS thread too.
//      ours_ms, torchaudio_ms   median milliseconds per call
//      ratio                    ours / torchaudio (goal: <= 1, not slower)
//  - LuxTtsPassHostTime: one flow-matching pass over the forged repository with a 5-s prompt and
//    the largest vocoder bucket (555 frames, about 5.9 s of audio): the pass's wall time less the
//    time inside the models' forward (prompt preparation and mel, token and condition arrays, the
//    noise, four Euler updates, vocoder input and output handling).
//      host_ms_min / _median / _max   per pass
//      host_pct_median                the median as a share of the pass's audio (goal: under 1 %)
//      audio_ms                       the pass's audio
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench/OutsideModels.hpp"
#include "bench/PeerScriptTime.hpp"
#include "bench/Spread.hpp"
#include "platform/dsp/Blas.hpp"
#include "speech/tts/luxtts/LuxTtsMelExtractor.hpp"
#include "speech/tts/luxtts/LuxTtsModelStore.hpp"
#include "speech/tts/luxtts/LuxTtsSynthesizer.hpp"
#include "tests/support/LuxTtsForge.hpp"
#include "tests/support/SpeechLikeSignal.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::luxtts::LuxTtsMelExtractor;
using Clock = std::chrono::steady_clock;

double millisecondsOf(Clock::duration spent) { return std::chrono::duration<double, std::milli>(spent).count(); }

// torchaudio's median seconds per call over `repeats`, or a negative number when it cannot run.
double torchaudioSeconds(const std::vector<float>& audio, int repeats) {
  return benchsupport::peerScriptSeconds("tests/speech/tts/luxtts/luxtts-mel-peer.py", audio, repeats);
}

std::vector<float> fiveSeconds() {
  auto audio = testsupport::speechLikeSignal(5.0, 5, 24000);
  audio.resize(120000);
  return audio;
}

void LuxTtsPromptMel5s(benchmark::State& state) {
  const int threadsBefore = platform::dsp::blasThreadCount();
  platform::dsp::setBlasThreadCount(1);
  LuxTtsMelExtractor extractor;
  const auto audio = fiveSeconds();
  std::vector<double> ours;
  std::size_t frames = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto result = extractor.extract(audio);
    ours.push_back(millisecondsOf(Clock::now() - started));
    frames = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  platform::dsp::setBlasThreadCount(threadsBefore);
  const double oursMs = benchsupport::median(ours);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["ours_ms"] = oursMs;
  const double peer = torchaudioSeconds(audio, 21);
  if (peer > 0) {
    state.counters["torchaudio_ms"] = peer * 1e3;
    state.counters["ratio"] = oursMs / (peer * 1e3);
  }
}
BENCHMARK(LuxTtsPromptMel5s)->Unit(benchmark::kMillisecond)->Iterations(40);

void LuxTtsPassHostTime(benchmark::State& state) {
  testsupport::TempDir dir("luxtts-bench");
  testsupport::writeLuxTtsRepository(dir / "luxtts");
  auto store = std::make_shared<vocastrand::luxtts::LuxTtsModelStore>(dir.path(), "gpu",
                                                                      platform::ml::MLComputeUnits::cpuOnly);
  store->loadIfNeeded();
  const vocastrand::luxtts::LuxTtsSynthesizer synthesizer(store);
  const auto prompt = fiveSeconds();
  // 469 prompt frames over 40 prompt tokens; 47 text tokens at speed 1 give 552 generated frames.
  const std::vector<std::int64_t> promptIds(40, 12);
  const std::vector<std::int64_t> textIds(47, 20);
  double audioMs = 0;
  for (int i = 0; i < 2; ++i) {
    const auto warm = synthesizer.synthesize(promptIds, textIds, prompt, 1.0F, 42);
    audioMs = 1000.0 * static_cast<double>(warm.samples.size()) / warm.sampleRate;
  }
  std::vector<double> perPass;
  for (auto _ : state) {
    perPass.push_back(benchsupport::millisecondsOutsideModels(
        [&] { benchmark::DoNotOptimize(synthesizer.synthesize(promptIds, textIds, prompt, 1.0F, 42)); }));
  }
  benchsupport::reportSpread(state, "host_ms", perPass);
  state.counters["audio_ms"] = audioMs;
  state.counters["host_pct_median"] = benchsupport::median(perPass) / audioMs * 100.0;
}
BENCHMARK(LuxTtsPassHostTime)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
