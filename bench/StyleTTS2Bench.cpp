// StyleTTS2's CPU work around its models:
//  - The reference mel of one 10-s recording (240,000 samples at 24 kHz, 801 frames of 2048
//    points, 80 bands) beside torchaudio's MelSpectrogram with the same settings on one thread
//    (tests/speech/tts/styletts2/styletts2-mel-peer.py), our matrix products on one BLAS thread too.
//      ours_ms, torchaudio_ms   median milliseconds per call
//      ratio                    ours / torchaudio (goal: <= 1, not slower)
//  - The alignment product of a longest chunk: text-encoder features of 512 channels over 256
//    tokens times the 0/1 alignment to 1,023 frames (durations 1 to 7), one single-precision
//    matrix product on one BLAS thread.
//      product_us               median microseconds per call (reported; no goal set)
//      copy_us                  writing the same output by copying each token's column (the floor)
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/PeerScriptTime.hpp"
#include "bench/Spread.hpp"
#include "platform/dsp/Blas.hpp"
#include "speech/tts/styletts2/StyleTTS2GlueOps.hpp"
#include "speech/tts/styletts2/StyleTTS2MelExtractor.hpp"
#include "tests/support/SpeechLikeSignal.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::tts::styletts2::StyleTTS2MelExtractor;
namespace Glue = vocastrand::tts::styletts2::StyleTTS2GlueOps;
using Clock = std::chrono::steady_clock;

double millisecondsOf(Clock::duration spent) { return std::chrono::duration<double, std::milli>(spent).count(); }

// torchaudio's median seconds per call over `repeats`, or a negative number when it cannot run.
double torchaudioSeconds(const std::vector<float>& audio, int repeats) {
  return benchsupport::peerScriptSeconds("tests/speech/tts/styletts2/styletts2-mel-peer.py", audio, repeats);
}

void StyleTTS2ReferenceMel10s(benchmark::State& state) {
  const int threadsBefore = platform::dsp::blasThreadCount();
  platform::dsp::setBlasThreadCount(1);
  const auto extractor = StyleTTS2MelExtractor::makeDefault();
  auto audio = testsupport::speechLikeSignal(10.0, 5, 24000);
  audio.resize(240000);
  std::vector<double> ours;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto result = extractor->compute(audio);
    ours.push_back(millisecondsOf(Clock::now() - started));
    benchmark::DoNotOptimize(result.mel.data());
  }
  platform::dsp::setBlasThreadCount(threadsBefore);
  const double oursMs = benchsupport::median(ours);
  state.counters["ours_ms"] = oursMs;
  const double peer = torchaudioSeconds(audio, 15);
  if (peer > 0) {
    state.counters["torchaudio_ms"] = peer * 1e3;
    state.counters["ratio"] = oursMs / (peer * 1e3);
  }
}
BENCHMARK(StyleTTS2ReferenceMel10s)->Unit(benchmark::kMillisecond)->Iterations(30);

void StyleTTS2AlignmentProduct(benchmark::State& state) {
  const int threadsBefore = platform::dsp::blasThreadCount();
  platform::dsp::setBlasThreadCount(1);
  constexpr std::int64_t channels = 512;
  constexpr std::int64_t tokens = 256;
  std::vector<int> durations(tokens);
  for (std::int64_t i = 0; i < tokens; ++i) durations[static_cast<std::size_t>(i)] = 1 + static_cast<int>((i * 3) % 7);
  const auto [alignment, frames] = Glue::buildAlignmentMatrix(durations);
  std::vector<float> features(static_cast<std::size_t>(channels * tokens));
  for (std::size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i % 97) * 0.01F;
  std::vector<float> copied(static_cast<std::size_t>(channels * frames));
  std::vector<double> product;
  std::vector<double> copy;
  for (auto _ : state) {
    auto started = Clock::now();
    auto out = Glue::matmulAligned(features, channels, tokens, alignment, frames);
    product.push_back(millisecondsOf(Clock::now() - started) * 1e3);
    benchmark::DoNotOptimize(out.data());
    started = Clock::now();
    for (std::int64_t c = 0; c < channels; ++c) {
      float* row = copied.data() + c * frames;
      std::int64_t f = 0;
      for (std::int64_t i = 0; i < tokens; ++i) {
        const float value = features[static_cast<std::size_t>(c * tokens + i)];
        for (int k = 0; k < durations[static_cast<std::size_t>(i)]; ++k) row[f++] = value;
      }
    }
    copy.push_back(millisecondsOf(Clock::now() - started) * 1e3);
    benchmark::DoNotOptimize(copied.data());
  }
  platform::dsp::setBlasThreadCount(threadsBefore);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["product_us"] = benchsupport::median(product);
  state.counters["copy_us"] = benchsupport::median(copy);
}
BENCHMARK(StyleTTS2AlignmentProduct)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
