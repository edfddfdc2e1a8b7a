// Log-mel features per second of computation, on one core, with the standard settings (16 kHz,
// 512-point DFT, 10 ms hop, 25 ms window, 128 bands), for the three output layouts.
//   frames/s      feature frames computed per second
//   x realtime    seconds of audio per second of computation (100 frames = 1 s of audio)
//   allocs/frame  heap allocations per computed frame, counted by this program's operator new
// The features use estimated DFT plans (bit-identical in every process); BM_PowerSpectrum shows what
// that costs against a plan chosen by timing, per 512- and 400-point frame. The timed plans run
// last: FFTW would hand what they found to every later plan of the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "platform/dsp/Fft.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"

namespace {
std::atomic<std::size_t> allocations{0};
}

// The replacement pair below allocates with malloc and frees with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using vocastrand::AudioMelSpectrogram;

std::vector<float> audio(double seconds) {
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> v(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(0.1f * float(i)) + noise(rng);
  return v;
}

enum class Layout { melMajor, frameMajor, offline };

void run(benchmark::State& state, Layout layout) {
  const double seconds = static_cast<double>(state.range(0));
  const auto samples = audio(seconds);
  AudioMelSpectrogram mel;
  std::int64_t frames = 0;
  // Warm-up call: the padded-signal scratch reaches its size once.
  benchmark::DoNotOptimize(mel.computeFlat(samples));
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    switch (layout) {
      case Layout::melMajor: {
        auto result = mel.computeFlat(samples, 0.0f);
        frames += result.melLength;
        benchmark::DoNotOptimize(result.mel.data());
        break;
      }
      case Layout::frameMajor: {
        auto result = mel.computeFlatTransposed(samples, 0.0f);
        frames += result.melLength;
        benchmark::DoNotOptimize(result.mel.data());
        break;
      }
      case Layout::offline: {
        auto result = mel.compute(samples);
        frames += result.melLength;
        benchmark::DoNotOptimize(result.mel.data());
        break;
      }
    }
  }
  const std::size_t allocated = allocations.load() - before;
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["x realtime"] = benchmark::Counter(double(frames) / 100.0, benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] = double(allocated) / double(std::max<std::int64_t>(frames, 1));
  state.counters["allocs/call"] = double(allocated) / double(state.iterations());
}

void BM_MelFlatMelMajor(benchmark::State& state) { run(state, Layout::melMajor); }
void BM_MelFlatFrameMajor(benchmark::State& state) { run(state, Layout::frameMajor); }
void BM_MelOffline(benchmark::State& state) { run(state, Layout::offline); }

BENCHMARK(BM_MelFlatMelMajor)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MelFlatFrameMajor)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MelOffline)->Arg(10)->Unit(benchmark::kMillisecond);

void powerSpectrum(benchmark::State& state, platform::dsp::PlanEffort effort) {
  const auto length = static_cast<std::size_t>(state.range(0));
  platform::dsp::RealDft dft(length, effort);
  const auto samples = audio(1.0);
  std::vector<float> power(dft.binCount());
  for (auto _ : state) {
    std::copy_n(samples.begin(), length, dft.input().begin());
    dft.powerSpectrum(power.data());
    benchmark::DoNotOptimize(power.data());
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PowerSpectrumEstimatedPlan(benchmark::State& state) { powerSpectrum(state, platform::dsp::PlanEffort::estimate); }
void BM_PowerSpectrumTimedPlan(benchmark::State& state) { powerSpectrum(state, platform::dsp::PlanEffort::measure); }
BENCHMARK(BM_PowerSpectrumEstimatedPlan)->Arg(512)->Arg(400);
BENCHMARK(BM_PowerSpectrumTimedPlan)->Arg(512)->Arg(400);

}  // namespace

BENCHMARK_MAIN();
