// One v3 synthesis of a 300-phoneme chunk on the demo voice. Reported per second of produced
// audio: the whole run, the models' own `forward` time, and what is left outside the models
// (conversions, padding and resizing, the harmonic source). Goal: outside <= 10 ms per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/rivaru/RivaruAneV3Pipeline.hpp"
#include "speech/rivaru/RivaruAneVocab.hpp"
#include "speech/rivaru/RivaruAneVoicePack.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/demo_voice/DemoVoice.hpp"

namespace {

using namespace vocastrand::rivaru;

// Setup, loading and phoneme encoding run before the state loop, so neither the benchmark's time
// nor the sums below include them.
void V3Synthesis300Phonemes(benchmark::State& state) {
  // Declared before the pipeline so that it is destroyed after it: the model folders stay in place
  // as long as the pipeline exists.
  testsupport::TempDir folder("demo-voice-bench");
  demovoice::writeDemoVoice(folder.path());
  RivaruAneV3Pipeline pipeline(folder / "base", folder / "fast", folder / "decoder");
  const RivaruAneVocab vocab = RivaruAneVocab::load(folder / "vocab.json");
  const RivaruAneVoicePack pack = RivaruAneVoicePack::load(folder / "voices" / "af_heart.bin");

  // 300 phonemes of ordinary English sentences.
  const std::string sentence = "ðə kwˈɪk bɹˈW n fˈɑks ʤˈʌmps ˈOvɚ ðə lˈAzi dˈɔɡ, ænd ɹˈʌnz əwˈA. ";
  // Whole sentences are appended until the length reaches 300, so the text usually overshoots and
  // is cut below.
  std::string text;
  while (RivaruAneVocab::phonemeLength(text) < 300) text += sentence;
  std::string phonemes;
  const auto scalars = vocastrand::text::scalarStrings(text);
  // Cutting by scalar rather than by byte keeps multi-byte phonemes such as ð or ˈ whole.
  for (std::size_t i = 0; i < 300; ++i) phonemes += scalars[i];
  const auto ids = vocab.encode(phonemes);
  const auto style = pack.slice(RivaruAneVocab::phonemeLength(phonemes));
  // The pipeline takes one flat row: timbre values first, then the styleS values.
  std::vector<float> row = style.styleTimbre;
  row.insert(row.end(), style.styleS.begin(), style.styleS.end());

  double audioSeconds = 0, totalSeconds = 0, forwardSeconds = 0, nativeSeconds = 0;
  for (auto _ : state) {
    // The counter keeps running across calls, so each run's share is the difference between two
    // readings on this same thread.
    const auto forwardBefore = platform::ml::MLModel::forwardNanosecondsOnThisThread();
    const auto start = std::chrono::steady_clock::now();
    const auto result = pipeline.synthesize(ids, row, 1.0f);
    totalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    forwardSeconds += static_cast<double>(platform::ml::MLModel::forwardNanosecondsOnThisThread() - forwardBefore) / 1e9;
    // At 24,000 samples per second, 48,000 samples count as 2 s.
    audioSeconds += static_cast<double>(result.audio.size()) / 24000.0;
    // The stage time is in milliseconds and is summed in seconds; a run without this entry adds
    // nothing.
    if (const auto native = result.timings.find("NativeSource"); native != result.timings.end()) {
      nativeSeconds += native->second / 1e3;
    }
    // These two are overwritten on each pass, so the last run's values are reported.
    state.counters["frames"] = static_cast<double>(result.frameCount);
    state.counters["bucketed"] = result.usedFastVocoder ? 1 : 0;
  }
  state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
  // A ratio of sums, not a mean of ratios: 0.5 s spent on 10 s of audio gives 50.
  state.counters["total_ms_per_audio_s"] = 1e3 * totalSeconds / audioSeconds;
  state.counters["forward_ms_per_audio_s"] = 1e3 * forwardSeconds / audioSeconds;
  // Only forward time is subtracted, so the native source time reported next is still part of this
  // figure.
  state.counters["outside_ms_per_audio_s"] = 1e3 * (totalSeconds - forwardSeconds) / audioSeconds;
  state.counters["native_source_ms_per_audio_s"] = 1e3 * nativeSeconds / audioSeconds;
}
BENCHMARK(V3Synthesis300Phonemes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
