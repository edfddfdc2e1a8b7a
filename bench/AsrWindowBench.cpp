// One 15-s window through AsrManager::transcribeWithState on the tiny forged Parakeet v3 set (the
// scripted front end at the real widths: 1024 encoder features, 640 prediction features, two LSTM
// layers, blank 8192): 62 planned tokens, one on every third frame of the window's 188.
//
// Reported per window (medians): the wall time and the time outside the four models' `forward`
// (wall time less MLModel::forwardNanosecondsOnThisThread(): padding, array preparation, the model
// runtime around each prediction, the decoder's loop, text and timings); of that, the part the
// greedy decoder spends outside its two models on the same encoder output, and so the manager's
// own part. Beside them the floor: bare TorchScript forwards of the same
// models as many times as the window runs them (preprocessor and encoder once, the joint once per
// frame plus the final flush's five blank steps, the prediction network once per token plus
// priming). Window and floor alternate in one loop so machine noise hits both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/TdtDecoderV3.hpp"
#include "speech/foundation/ANEMemoryUtils.hpp"
#include "tests/support/BareForward.hpp"
#include "tests/support/TdtForge.hpp"
#include "tests/support/TdtVersionSet.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

constexpr std::int64_t windowSamples = 240000;
constexpr std::int64_t windowFrames = 188;
constexpr std::int64_t plannedTokens = 62;             // frames 1, 4, ..., 184
constexpr std::int64_t jointSteps = windowFrames + 5;  // every frame, then five blank flush steps
constexpr std::int64_t predictionRuns = plannedTokens + 1;

struct Fixture {
  testsupport::TempDir folder{"corvane-bench"};
  testsupport::ScopedEnv delay{"TDT_EMISSION_DELAY_FRAMES", nullptr};
  std::unique_ptr<AsrManager> manager;
  std::vector<float> samples;
  // The decoder alone on the window's encoder output.
  TdtWindow window;
  platform::ml::MLModelPtr decoder, joint;
  // The floor.
  std::unique_ptr<testsupport::BareForward> barePreprocessor, bareEncoder, bareDecoder, bareJoint;
  std::vector<std::shared_ptr<MLMultiArray>> bound;
};

std::shared_ptr<MLMultiArray> bind(Fixture& f, testsupport::BareForward& forward, const std::string& name,
                                   std::vector<std::int64_t> shape, MLMultiArrayDataType type, double value = 0) {
  auto array = ANEMemoryUtils::createAlignedArray(shape, type, true);
  array->setValue(0, value);
  forward.bind(name, *array);
  f.bound.push_back(array);
  return array;
}

Fixture& fixture() {
  static Fixture made;
  static const bool ready = [] {
    Fixture& f = made;
    const auto version = AsrModelVersion::v3;
    auto options = testsupport::tdtSetOptions(version);
    options.tdt.hiddenSize = encoderHiddenSize(version);
    testsupport::TdtScriptedFrontEnd book;
    book.codeFrames = {{}, {{{100, 1, 0.9F}}, 1, {}, {}}, {{{101, 1, 0.9F}}, 1, {}, {}}};
    options.scripted = book;
    const fs::path repository = f.folder.path() / folderName(version);
    testsupport::writeTdtSet(repository, options);
    auto set = AsrModels::loadLocal(repository, version);

    std::vector<int> codes(windowFrames, 0);
    for (std::int64_t frame = 1; frame < windowFrames - 3; frame += 3) codes[frame] = 1 + static_cast<int>(frame / 3) % 2;
    f.samples = testsupport::tdtScriptedAudio(codes, windowSamples);

    // The window's encoder output, for the decoder alone.
    AsrManager probe(ASRConfig::defaultConfig(), set);
    const auto input = probe.preparePreprocessorInput(f.samples);
    const auto mel = set.preprocessor->prediction(input);
    const auto encoded = set.encoder->prediction(mel);
    f.window.encoderOutput = encoded.multiArray("encoder");
    f.window.encoderSequenceLength = static_cast<std::int64_t>(encoded.multiArray("encoder_length")->value(0));
    f.window.actualAudioFrames = windowFrames;
    f.window.isLastChunk = true;
    f.decoder = set.decoder;
    f.joint = set.joint;
    f.manager = std::make_unique<AsrManager>(ASRConfig::defaultConfig(), set);

    f.barePreprocessor = std::make_unique<testsupport::BareForward>(repository / "Preprocessor.mlmodelc");
    for (const char* name : {"audio_signal", "audio_length"}) {
      f.bound.push_back(input.multiArray(name));
      f.barePreprocessor->bind(name, *f.bound.back());
    }
    f.bareEncoder = std::make_unique<testsupport::BareForward>(repository / options.encoderFile);
    for (const char* name : {"mel", "mel_length"}) {
      f.bound.push_back(mel.multiArray(name));
      f.bareEncoder->bind(name, *f.bound.back());
    }
    f.bareDecoder = std::make_unique<testsupport::BareForward>(repository / options.decoderFile);
    bind(f, *f.bareDecoder, "targets", {1, 1}, MLMultiArrayDataType::int32, 100);
    bind(f, *f.bareDecoder, "target_length", {1}, MLMultiArrayDataType::int32, 1);
    bind(f, *f.bareDecoder, "h_in", {2, 1, 640}, MLMultiArrayDataType::float32);
    bind(f, *f.bareDecoder, "c_in", {2, 1, 640}, MLMultiArrayDataType::float32);
    f.bareJoint = std::make_unique<testsupport::BareForward>(repository / options.jointFile);
    bind(f, *f.bareJoint, "encoder_step", {1, 1024, 1}, MLMultiArrayDataType::float32);
    bind(f, *f.bareJoint, "decoder_step", {1, 640, 1}, MLMultiArrayDataType::float32);
    return true;
  }();
  (void)ready;
  return made;
}

void floorOnce(Fixture& f) {
  f.barePreprocessor->run();
  f.bareEncoder->run();
  for (std::int64_t step = 0; step < jointSteps; ++step) f.bareJoint->run();
  for (std::int64_t run = 0; run < predictionRuns; ++run) f.bareDecoder->run();
}

ASRResult transcribeOnce(Fixture& f) {
  TdtDecoderState state(2);
  return f.manager->transcribeWithState(f.samples, state);
}

void AsrWindowOutsideModels(benchmark::State& state) {
  Fixture& f = fixture();
  for (int warm = 0; warm < 5; ++warm) {  // let the graph executor settle first
    if (transcribeOnce(f).tokenTimings->size() != plannedTokens) throw std::runtime_error("the window decoded otherwise");
    floorOnce(f);
  }
  const ASRConfig config = ASRConfig::defaultConfig();
  using Clock = std::chrono::steady_clock;
  // Per-window samples in microseconds; medians keep a busy machine's outliers out of the figures.
  std::vector<double> window, windowOutside, decoderOutside, floor;
  const auto forwardMicros = [] { return static_cast<double>(MLModel::forwardNanosecondsOnThisThread()) / 1000.0; };
  const auto micros = [](Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); };
  int turn = 0;
  for (auto _ : state) {
    for (int part = 0; part < 3; ++part) {
      const int which = (part + turn) % 3;
      const double forwardBefore = forwardMicros();
      const auto started = Clock::now();
      if (which == 0) {
        benchmark::DoNotOptimize(transcribeOnce(f));
        const double wall = micros(Clock::now() - started);
        window.push_back(wall);
        windowOutside.push_back(wall - (forwardMicros() - forwardBefore));
      } else if (which == 1) {
        TdtDecoderState decoderState(2);
        benchmark::DoNotOptimize(TdtDecoderV3(config).decodeWithTimings(f.window, *f.decoder, *f.joint, decoderState));
        decoderOutside.push_back(micros(Clock::now() - started) - (forwardMicros() - forwardBefore));
      } else {
        floorOnce(f);
        floor.push_back(micros(Clock::now() - started));
      }
    }
    turn = (turn + 1) % 3;
  }
  const auto median = [](std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
  };
  const double outside = median(windowOutside);
  const double decoderPart = median(decoderOutside);
  state.counters["window_ms"] = median(window) / 1000.0;
  state.counters["outside_us"] = outside;
  state.counters["decoder_outside_us"] = decoderPart;
  state.counters["manager_outside_us"] = outside - decoderPart;
  state.counters["bare_ms"] = median(floor) / 1000.0;
}

BENCHMARK(AsrWindowOutsideModels)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
