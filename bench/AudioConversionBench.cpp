// Rate conversion throughput (input samples per second) on one 60-second file, next to the sox
// command line converting the same file at the same quality:
//   BM_ConvertFile/<from>/<to>   AudioConverter::resampleAudioFile (decode, channel mean, soxr)
//   BM_SoxCommandLine/<from>/<to>  sox in.wav -e floating-point -b 32 out.wav remix - rate -v <to>
//   BM_ResampleArray/<from>/<to> the rate conversion alone on an in-memory mono array
// Files are stereo 16-bit WAV, made once in a temporary folder. Rates are per wall-clock second
// (sox runs as a child process).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/SampleRateConverter.hpp"
#include "speech/foundation/AudioConverter.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr double fileSeconds = 60.0;

fs::path folder() {
  static const fs::path path = [] {
    auto p = fs::temp_directory_path() / ("corvane-bench-audio-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

std::vector<float> programme(double rate, std::uint32_t channels) {
  std::vector<float> v(static_cast<std::size_t>(rate * fileSeconds) * channels);
  for (std::size_t i = 0; i < v.size() / channels; ++i) {
    const double t = double(i) / rate;
    for (std::uint32_t c = 0; c < channels; ++c) {
      v[i * channels + c] = float(0.3 * std::sin(2 * M_PI * (220 + 50 * c) * t) + 0.2 * std::sin(2 * M_PI * 3100 * t));
    }
  }
  return v;
}

const fs::path& fileAt(int rate) {
  static std::map<int, fs::path> files;
  auto& path = files[rate];
  if (path.empty()) {
    path = folder() / ("in-" + std::to_string(rate) + ".wav");
    platform::audio::AudioFileWriter writer(path, rate, 2);
    writer.write(programme(rate, 2));
    writer.close();
  }
  return path;
}

int runSox(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void report(benchmark::State& state, double inputRate) {
  state.counters["samples/s"] =
      benchmark::Counter(double(state.iterations()) * inputRate * fileSeconds, benchmark::Counter::kIsRate);
  state.counters["x realtime"] =
      benchmark::Counter(double(state.iterations()) * fileSeconds, benchmark::Counter::kIsRate);
}

void BM_ConvertFile(benchmark::State& state) {
  const auto& input = fileAt(static_cast<int>(state.range(0)));
  const vocastrand::AudioConverter converter(static_cast<double>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(converter.resampleAudioFile(input).data());
  report(state, double(state.range(0)));
}

void BM_SoxCommandLine(benchmark::State& state) {
  const auto& input = fileAt(static_cast<int>(state.range(0)));
  const auto output = folder() / "sox-out.wav";
  for (auto _ : state) {
    if (runSox({"sox", input.string(), "-e", "floating-point", "-b", "32", output.string(), "remix", "-", "rate",
                "-v", std::to_string(state.range(1))}) != 0) {
      state.SkipWithError("sox failed or is not installed");
      break;
    }
  }
  report(state, double(state.range(0)));
}

void BM_ResampleArray(benchmark::State& state) {
  const auto mono = programme(double(state.range(0)), 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::audio::SampleRateConverter::convert(mono, double(state.range(0)), double(state.range(1))).data());
  }
  report(state, double(state.range(0)));
}

// Five repetitions each: the aggregates show the spread (coefficient of variation) beside the mean.
#define CONVERSIONS(bench)                                                                                \
  BENCHMARK(bench)->Args({48000, 16000})->Args({48000, 24000})->Args({44100, 16000})->Args({44100, 24000}) \
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)

CONVERSIONS(BM_ConvertFile);
CONVERSIONS(BM_SoxCommandLine);
CONVERSIONS(BM_ResampleArray);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
  return 0;
}
