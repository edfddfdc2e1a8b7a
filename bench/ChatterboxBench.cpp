// The multilingual Chatterbox engine's host-side costs.
//   ChatterboxDecodeLoop — counters host_ms_per_token (goal: under 0.3 ms) and tokens: a whole
//     synthesis over the forged echo models (nearly null: their programs only read and write a few
//     values), the decode loop's time less the time inside the decode model, per sampled token
//     (guidance, alignment analysis, sampling, step embeddings, reading the outputs).
//   ChatterboxGaussian — counters ns_per_gaussian, ns_log_cos (a loop of only log and cos on the
//     same doubles the generator passes to them, drawn beforehand) and ratio (goal: at most 1.3).
//   ChatterboxSeedState — seedState of 30 layers x 2 x 2,097,152 float32 prefill values into the
//     decoder's float16 state (240 MiB written): counters gb_per_s (bytes written per second),
//     memcpy_gb_per_s (memcpy of the same 240 MiB between blocks allocated once) and ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/tts/chatterbox/ChatterboxConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxMLSupport.hpp"
#include "speech/tts/chatterbox/ChatterboxModels.hpp"
#include "speech/tts/chatterbox/ChatterboxSynthesizer.hpp"
#include "speech/tts/common/SplitMix64.hpp"
#include "tests/support/ChatterboxForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::chatterbox;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using vocastrand::tts::SplitMix64;
namespace C = ChatterboxConstants;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void ChatterboxDecodeLoop(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::ChatterboxForgeOptions options;
  options.stopAtCurLen = 41 + 399;  // 400 speech tokens for "Hi"
  testsupport::writeChatterboxRepository(dir / "chatterbox-multilingual", options);
  const auto models = ChatterboxModels::load(dir.path());
  const ChatterboxSynthesizer synthesizer(models);
  (void)synthesizer.synthesize("Hi", "en", C::cfgWeight, C::temperature, C::repetitionPenalty, C::minP, C::topP, 1);
  std::vector<double> perToken;
  std::int64_t tokens = 0;
  for (auto _ : state) {
    const auto result =
        synthesizer.synthesize("Hi", "en", C::cfgWeight, C::temperature, C::repetitionPenalty, C::minP, C::topP, 7);
    tokens = result.sampledTokenCount;
    perToken.push_back((result.decodeSeconds - result.decodeModelSeconds) * 1000.0 /
                       static_cast<double>(result.sampledTokenCount));
  }
  state.counters["host_ms_per_token"] = median(perToken);
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(ChatterboxDecodeLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

void ChatterboxGaussian(benchmark::State& state) {
  constexpr int count = 1 << 20;
  // The very doubles the generator of seed 11 hands to log and cos, drawn beforehand.
  std::vector<double> logArguments(count);
  std::vector<double> cosArguments(count);
  SplitMix64 source(11);
  for (int i = 0; i < count; ++i) {
    logArguments[i] = std::max(source.nextUniform(), 1e-12);
    cosArguments[i] = 6.283185307179586 * source.nextUniform();
  }
  std::vector<double> ours;
  std::vector<double> baseline;
  float sink = 0;
  for (auto _ : state) {
    SplitMix64 rng(11);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) sink += static_cast<float>(rng.nextGaussian());
    ours.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count);
    start = Clock::now();
    for (int i = 0; i < count; ++i) sink += static_cast<float>(std::log(logArguments[i]) * std::cos(cosArguments[i]));
    baseline.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count);
    benchmark::DoNotOptimize(sink);
  }
  state.counters["ns_per_gaussian"] = median(ours);
  state.counters["ns_log_cos"] = median(baseline);
  state.counters["ratio"] = median(ours) / median(baseline);
}
BENCHMARK(ChatterboxGaussian)->Iterations(7)->Unit(benchmark::kMillisecond);

void ChatterboxSeedState(benchmark::State& state) {
  testsupport::TempDir dir;
  testsupport::writeChatterboxModels(dir.path());
  const auto decode = platform::ml::MLModel::load(dir / "T3-Decode-M1024-fp16-stateful.mlmodelc");
  const std::int64_t total = C::layerCount * C::layerElements;
  auto keys = MLMultiArray::make({C::layerCount, C::layerElements}, MLMultiArrayDataType::float32);
  auto values = MLMultiArray::make({C::layerCount, C::layerElements}, MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < total; ++i) {
    keys->data<float>()[i] = static_cast<float>(i % 1000) * 0.01f;
    values->data<float>()[i] = static_cast<float>(i % 777) * -0.01f;
  }
  const auto decoderState = decode->makeState();
  const double bytes = static_cast<double>(2 * total * 2);  // float16 keys and values written
  std::vector<std::byte> from(static_cast<std::size_t>(bytes), std::byte{1});
  std::vector<std::byte> to(static_cast<std::size_t>(bytes));
  std::memcpy(to.data(), from.data(), to.size());  // fault both blocks in once
  std::vector<double> seeding;
  std::vector<double> copying;
  for (auto _ : state) {
    auto start = Clock::now();
    ChatterboxMLSupport::seedState(*decoderState, *keys, *values, C::layerCount, C::layerElements);
    seeding.push_back(bytes / std::chrono::duration<double>(Clock::now() - start).count() / 1e9);
    start = Clock::now();
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    copying.push_back(bytes / std::chrono::duration<double>(Clock::now() - start).count() / 1e9);
  }
  state.counters["gb_per_s"] = median(seeding);
  state.counters["memcpy_gb_per_s"] = median(copying);
  state.counters["ratio"] = median(seeding) / median(copying);
}
BENCHMARK(ChatterboxSeedState)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
