// The v3 chain's CPU harmonic source and the float16 conversions it lives with.
//
// HarmonicSource/4000: waveform + spectrum of 4000 pitch frames (1.2 M samples); the figure is
// samples per second of CPU. SinTanhFloor: a plain loop of the same number of sinf and tanhf calls
// (nine sines and one tanh per sample), the floor any direct implementation pays.
// HalfConversion / Memcpy: float32 -> float16 of 1 M values against memcpy of the same 4 MB.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ml/HalfConversion.hpp"
#include "speech/rivaru/RivaruAneV3NativeSource.hpp"
#include "tests/support/RivaruForge.hpp"

namespace {

using vocastrand::rivaru::RivaruAneV3NativeSource;

std::vector<float> pitchCurve(std::size_t frames) {
  std::vector<float> f0(frames);
  for (std::size_t j = 0; j < frames; ++j) {
    f0[j] = (j % 50 < 8) ? 0.0f : 120.0f + 60.0f * static_cast<float>(std::sin(j * 0.01));
  }
  return f0;
}

void HarmonicSource(benchmark::State& state) {
  RivaruAneV3NativeSource::Parameters parameters{
      {1.0f, 0.7f, 0.5f, 0.35f, 0.25f, 0.18f, 0.12f, 0.08f, 0.05f}, 0.0f, testsupport::hannRealBasis(),
      testsupport::hannImagBasis()};
  const RivaruAneV3NativeSource source(parameters);
  const auto f0 = pitchCurve(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto waveform = source.waveform(f0);
    benchmark::DoNotOptimize(source.spectrum(waveform).data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 300);
}
BENCHMARK(HarmonicSource)->Arg(4000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void SinTanhFloor(benchmark::State& state) {
  const std::size_t samples = static_cast<std::size_t>(state.range(0)) * 300;
  std::vector<float> phase(samples);
  for (std::size_t i = 0; i < samples; ++i) phase[i] = static_cast<float>(i) * 0.031f;
  std::vector<float> out(samples);
  for (auto _ : state) {
    for (int h = 1; h <= 9; ++h) {
      const float harmonic = static_cast<float>(h);
      for (std::size_t i = 0; i < samples; ++i) out[i] += sinf(phase[i] * harmonic);
    }
    for (std::size_t i = 0; i < samples; ++i) out[i] = tanhf(out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
}
BENCHMARK(SinTanhFloor)->Arg(4000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void HalfConversion(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<float> source(count);
  for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<float>(std::sin(i * 0.001)) * 300.0f;
  std::vector<std::uint16_t> target(count);
  for (auto _ : state) {
    platform::ml::convertFloatsToHalves(source.data(), target.data(), count);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(count * sizeof(float)));
}
BENCHMARK(HalfConversion)->Arg(1 << 20);

void Memcpy(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::vector<float> source(count, 1.0f);
  std::vector<float> target(count);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), count * sizeof(float));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(count * sizeof(float)));
}
BENCHMARK(Memcpy)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
