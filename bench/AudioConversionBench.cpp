// Rate conversion throughput (input samples per second) on one 60-second file, next to the sox
// command line converting the same file at the same quality:
//   BM_ConvertFile/<from>/<to>   AudioConverter::resampleAudioFile (decode, channel mean, soxr)
//   BM_SoxCommandLine/<from>/<to>  sox in.wav -e floating-point -b 32 out.wav remix - rate -v <to>
//   BM_ResampleArray/<from>/<to> the rate conversion alone on an in-memory mono array
//   BM_ConvertTenMinutes         a 10-minute 48 kHz stereo file to 24 kHz, each as a whole process
//                                (exec to exit, wall time and the process's own peak memory), run
//                                alternately in the same minute: the streamed file-to-file
//                                conversion, the array form (every sample returned) and sox
// Files are stereo 16-bit WAV, made once in a temporary folder. Rates are per wall-clock second
// (sox runs as a child process).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/ChildRun.hpp"
#include "bench/Spread.hpp"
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

const fs::path& fileAt(int rate, double seconds = fileSeconds) {
  static std::map<std::pair<int, double>, fs::path> files;
  auto& path = files[{rate, seconds}];
  if (path.empty()) {
    path = folder() / ("in-" + std::to_string(rate) + "-" + std::to_string(int(seconds)) + ".wav");
    platform::audio::AudioFileWriter writer(path, rate, 2);
    // Written a minute at a time: the bench itself stays small.
    const auto minute = programme(rate, 2);
    for (double done = 0; done < seconds; done += fileSeconds) writer.write(minute);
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

constexpr const char* kConvertFileFlag = "--convert-file";
constexpr const char* kConvertArrayFlag = "--convert-array";

// The child processes' work: `--convert-file <in> <out> <rate>` streams a file into another,
// `--convert-array <in> <rate>` returns every sample (and drops them). Returns the exit status, or
// -1 when the arguments are not a child's.
int conversionChildMain(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == kConvertFileFlag) {
      vocastrand::AudioConverter(std::stod(argv[4])).resampleAudioFile(argv[2], argv[3]);
      return 0;
    }
    if (argc == 4 && std::string(argv[1]) == kConvertArrayFlag) {
      const auto samples = vocastrand::AudioConverter(std::stod(argv[3])).resampleAudioFile(argv[2]);
      return samples.empty() ? 1 : 0;
    }
  } catch (const std::exception&) {
    return 1;
  }
  return -1;
}

void BM_ConvertTenMinutes(benchmark::State& state) {
  const auto& input = fileAt(48000, 600);
  const auto output = (folder() / "ten-minutes-24k.wav").string();
  const std::string self = benchsupport::selfPath();
  const std::vector<std::vector<std::string>> commands = {
      {self, kConvertFileFlag, input.string(), output, "24000"},
      {self, kConvertArrayFlag, input.string(), "24000"},
      {"sox", input.string(), "-e", "floating-point", "-b", "32", output, "remix", "-", "rate", "-v", "24000"}};
  std::vector<std::vector<double>> seconds(commands.size()), megabytes(commands.size());
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto cost = benchsupport::runMeasured(commands[i]);
        if (!cost || cost->exitStatus != 0) return state.SkipWithError("a conversion failed (is sox installed?)");
        seconds[i].push_back(cost->wallSeconds);
        megabytes[i].push_back(cost->peakMegabytes);
      }
    }
  }
  const char* names[] = {"streamed", "array", "sox"};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    benchsupport::reportSpread(state, std::string(names[i]) + "_s", seconds[i]);
    benchsupport::reportSpread(state, std::string(names[i]) + "_mb", megabytes[i]);
  }
}
BENCHMARK(BM_ConvertTenMinutes)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Five repetitions each: the aggregates show the spread (coefficient of variation) beside the mean.
#define CONVERSIONS(bench)                                                                                \
  BENCHMARK(bench)->Args({48000, 16000})->Args({48000, 24000})->Args({44100, 16000})->Args({44100, 24000}) \
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)

CONVERSIONS(BM_ConvertFile);
CONVERSIONS(BM_SoxCommandLine);
CONVERSIONS(BM_ResampleArray);

}  // namespace

int main(int argc, char** argv) {
  if (benchsupport::runMeasuredMain(argc, argv)) return 0;
  if (const int status = conversionChildMain(argc, argv); status >= 0) return status;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
  return 0;
}
