// The TDT greedy decoder on one 188-frame window (15 s of audio): microseconds per joint step,
// beside the floor of the same work with nothing around it: the bare TorchScript forward of the
// joint for every step plus one 1024-float copy (the encoder frame), and the bare forward of the
// prediction network for every run it makes. The models are the forged TDT pair at the real widths
// (1024 encoder features, 640 prediction features, two LSTM layers, blank 8192); every frame is read
// once (63 tokens of duration 1 on every third frame, blanks of duration 1 between), so a window is
// 188 joint steps and 64 prediction runs (priming included). Decode and floor alternate in one loop
// so machine noise hits both alike.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/TdtDecoderV3.hpp"
#include "speech/foundation/ANEMemoryUtils.hpp"
#include "tests/support/BareForward.hpp"
#include "tests/support/TdtForge.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

constexpr std::int64_t windowFrames = 188;
constexpr std::int64_t jointSteps = windowFrames;
constexpr std::int64_t plannedTokens = 63;
constexpr std::int64_t predictionRuns = plannedTokens + 1;

struct Fixture {
  fs::path folder;
  testsupport::TdtForgeOptions options;
  platform::ml::MLModelPtr decoder, joint;
  std::unique_ptr<testsupport::BareForward> bareDecoder, bareJoint;
  TdtWindow window;
  std::shared_ptr<MLMultiArray> encoderStep, decoderStep, targets, targetLength, hidden, cell;
  std::vector<float> frame;
};

Fixture& fixture() {
  static Fixture made = [] {
    Fixture f;
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    f.folder = pattern;
    f.options.hiddenSize = 1024;
    const auto folders = testsupport::writeTdtModels(f.folder, f.options);
    platform::ml::MLModelConfiguration configuration;
    if (const char* threads = std::getenv("CORVANE_BENCH_THREADS")) configuration.intraOpThreads = std::atoi(threads);
    f.decoder = platform::ml::MLModel::load(folders.decoder, configuration);
    f.joint = platform::ml::MLModel::load(folders.joint, configuration);

    std::vector<testsupport::TdtPlannedFrame> frames(windowFrames);
    for (std::int64_t i = 0; i < windowFrames; i += 3) frames[i].tokens = {{100 + (i / 3) % 2, 1, 0.9F}};
    f.window.encoderOutput = testsupport::tdtEncoderOutput(frames, f.options);
    f.window.encoderSequenceLength = windowFrames;
    f.window.actualAudioFrames = windowFrames;

    // The floor's inputs, laid out as the decoder lays out its own.
    f.encoderStep = ANEMemoryUtils::createAlignedArray({1, 1024, 1}, MLMultiArrayDataType::float32, true);
    f.decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
    f.targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    f.targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    f.hidden = ANEMemoryUtils::createAlignedArray({2, 1, 640}, MLMultiArrayDataType::float32, true);
    f.cell = ANEMemoryUtils::createAlignedArray({2, 1, 640}, MLMultiArrayDataType::float32, true);
    f.bareJoint = std::make_unique<testsupport::BareForward>(folders.joint);
    f.bareJoint->bind("encoder_step", *f.encoderStep);
    f.bareJoint->bind("decoder_step", *f.decoderStep);
    f.bareDecoder = std::make_unique<testsupport::BareForward>(folders.decoder);
    f.bareDecoder->bind("targets", *f.targets);
    f.bareDecoder->bind("target_length", *f.targetLength);
    f.bareDecoder->bind("h_in", *f.hidden);
    f.bareDecoder->bind("c_in", *f.cell);
    f.frame.assign(1024, 0.5F);
    return f;
  }();
  return made;
}

TdtHypothesis decodeOnce(Fixture& f) {
  ASRConfig config = ASRConfig::defaultConfig();
  TdtDecoderState state(2);
  return TdtDecoderV3(config).decodeWithTimings(f.window, *f.decoder, *f.joint, state);
}

void floorOnce(Fixture& f) {
  float* destination = f.encoderStep->data<float>();
  for (std::int64_t step = 0; step < jointSteps; ++step) {
    std::memcpy(destination, f.frame.data(), f.frame.size() * sizeof(float));
    benchmark::ClobberMemory();
    f.bareJoint->run();
  }
  for (std::int64_t run = 0; run < predictionRuns; ++run) f.bareDecoder->run();
}

void TdtDecodeWindow(benchmark::State& state) {
  Fixture& f = fixture();
  for (int warm = 0; warm < 5; ++warm) {  // let the graph executor settle first
    if (decodeOnce(f).ySequence.size() != plannedTokens) throw std::runtime_error("the planned window decoded otherwise");
    floorOnce(f);
  }
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::micro> decoded{0}, floor{0};
  bool decodeFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto started = Clock::now();
      if (decodeFirst == (turn == 0)) {
        auto hypothesis = decodeOnce(f);
        benchmark::DoNotOptimize(hypothesis);
        decoded += Clock::now() - started;
      } else {
        floorOnce(f);
        floor += Clock::now() - started;
      }
    }
    decodeFirst = !decodeFirst;
  }
  const double windows = static_cast<double>(state.iterations());
  const double decodedPerStep = decoded.count() / windows / jointSteps;
  const double floorPerStep = floor.count() / windows / jointSteps;
  state.counters["decode_us_per_step"] = decodedPerStep;
  state.counters["floor_us_per_step"] = floorPerStep;
  state.counters["ratio"] = decodedPerStep / floorPerStep;
  state.counters["window_ms"] = decoded.count() / windows / 1000.0;
}

BENCHMARK(TdtDecodeWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(fixture().folder, ignored);
  return 0;
}
