// The Cohere mel front end on one 35-s window (560,000 samples, 3,501 frames of 512 points, 128
// bands) beside its floor: the same 3,501 real DFTs (each frame copied into the transform, its
// power spectrum taken) and one filter-bank matrix product over all frames, timed alone; and beside
// the NumPy reference computation of the same features (tests/speech/asr/cohere/
// cohere_mel_reference.py, double precision, vectorised over the frames).
//   ours_ms, floor_ms   median milliseconds per window, measured in alternating runs
//   ratio               ours / floor (goal: <= 1.5)
//   numpy_ms            NumPy's median per window; numpy_ratio = numpy / ours (goal: >= 10)
// Matrix products use the process's usual BLAS threads in both measurements.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Spread.hpp"
#include "platform/dsp/Blas.hpp"
#include "platform/dsp/Fft.hpp"
#include "speech/asr/cohere/CohereMelSpectrogram.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/SpeechLikeSignal.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::asr::cohere::CohereMelSpectrogram;
using Clock = std::chrono::steady_clock;

double millisecondsOf(Clock::duration spent) { return std::chrono::duration<double, std::milli>(spent).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// NumPy's median seconds per window (the default settings) over `repeats` computations, or a
// negative number when python3 with numpy cannot run.
double numpySeconds(const std::vector<float>& audio, int repeats) {
  testsupport::TempDir folder;
  const auto input = folder / "audio.f32";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                               static_cast<std::streamsize>(audio.size() * sizeof(float)));
  const std::string settings =
      R"({"sampleRate": 16000, "winLength": 400, "hopLength": 160, "nMels": 128, "fMin": 0.0, "fMax": 8000.0, )"
      R"("preemph": 0.97, "magPower": 2.0, "logZeroGuard": 5.9604645e-08, "cmvnEpsilon": 1e-05})";
  const auto script = testsupport::sourceDir() / "tests/speech/asr/cohere/cohere_mel_reference.py";
  const auto run = testsupport::runProcess(
      {"/usr/bin/python3", script.string(), "--time", std::to_string(repeats), settings, input.string(), "-"});
  if (run.exitStatus != 0) return -1;
  return std::stod(run.standardOutput);
}

void CohereMelWindow(benchmark::State& state) {
  const auto config = CohereMelSpectrogram::defaultConfig();
  const CohereMelSpectrogram mel(config);
  auto audio = testsupport::speechLikeSignal(35.0, 3, 16000);
  audio.resize(560000);

  // The floor's own DFT and buffers, prepared outside the timing as the front end prepares its own.
  platform::dsp::RealDft dft(512);
  const std::size_t frames = 3501;
  const std::size_t bins = 257;
  std::vector<float> padded(audio.size() + 512, 0.0f);
  std::copy(audio.begin(), audio.end(), padded.begin() + 256);
  std::vector<float> power(frames * bins);
  std::vector<float> filter;
  for (const auto& row : mel.melFilter()) filter.insert(filter.end(), row.begin(), row.end());
  std::vector<float> energy(128 * frames);

  std::vector<double> ours;
  std::vector<double> floor;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto output = mel.compute(audio);
    ours.push_back(millisecondsOf(Clock::now() - started));
    benchmark::DoNotOptimize(output.mel.values.data());

    const auto floorStarted = Clock::now();
    float* input = dft.input().data();
    for (std::size_t t = 0; t < frames; ++t) {
      std::copy_n(padded.data() + t * 160, 512, input);
      dft.powerSpectrum(power.data() + t * bins);
    }
    platform::dsp::matrixMultiply(platform::dsp::Transpose::no, platform::dsp::Transpose::yes, 128, frames, bins, 1.0f,
                                  filter.data(), bins, power.data(), bins, 0.0f, energy.data(), frames);
    floor.push_back(millisecondsOf(Clock::now() - floorStarted));
    benchmark::DoNotOptimize(energy.data());
  }
  const double oursMs = median(ours);
  const double floorMs = median(floor);
  state.counters["ours_ms"] = oursMs;
  state.counters["floor_ms"] = floorMs;
  state.counters["ratio"] = oursMs / floorMs;
  benchsupport::reportSpread(state, "ratio", [&] {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / floor[i]);
    return ratios;
  }());
  const double numpy = numpySeconds(audio, 7);
  if (numpy > 0) {
    state.counters["numpy_ms"] = numpy * 1e3;
    state.counters["numpy_ratio"] = numpy * 1e3 / oursMs;
  }
}

BENCHMARK(CohereMelWindow)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
