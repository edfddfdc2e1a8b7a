// 60 s of a scripted multilingual stream (a token on two frames out of three, a three-token frame
// now and then) decoded chunk by chunk in 100-ms buffers on the scripted variant with the fused
// B1 decoder (the per-frame loop; no speculative windows), tracking of blank spans on. The models
// are loaded once and every stream starts from reset(), as in a server; the floor's modules are
// loaded once too, so neither side pays the runtime's first-run optimisation inside the timing.
//
// Reported per stream (medians over alternating runs): model calls per audio second (the encoder
// once a chunk, the step model once a decode step), the wall time, the time outside the models'
// `forward` (wall time less MLModel::forwardNanosecondsOnThisThread(): mel features, array
// preparation, the runtime around each prediction, the loop, timings and partial texts), and the
// floor: bare TorchScript forwards of the same models as many times as the stream calls them
// (the mel front end, part of the time outside the models, is shown on its own: the floor has none).
// Goal: within 1.5 x the floor (`ratio`: the wall time over the floor; `outside_ratio`: the time
// outside the models over the floor). The floor feeds each module fixed inputs: the scripted step
// model then takes its shortest path (no token), where the stream's frames take longer ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/BareForward.hpp"
#include "tests/support/MultilingualScriptForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using namespace testsupport::multilingual;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kFrames = 750;  // 60 s
constexpr std::size_t kBuffer = 1600;  // 100 ms

std::vector<int> script() {
  const std::vector<int> sentence{7, 1, 2, 3, 4, 5, 6, 9, 10, 2, 6, 3};
  std::vector<int> codes;
  for (std::size_t frame = 0; frame < kFrames; ++frame) {
    codes.push_back(frame % 3 == 1 ? 0 : sentence[(frame / 3 * 2 + frame % 3 / 2) % sentence.size()]);
  }
  return codes;
}

struct Fixture {
  testsupport::TempDir dir{"corvane-bench"};
  std::vector<float> samples;
  std::int64_t chunks = 0;
  std::int64_t steps = 0;
  std::unique_ptr<testsupport::BareForward> bareEncoder, bareStep;
  std::vector<std::shared_ptr<MLMultiArray>> bound;

  Fixture() {
    ScriptedLayout layout;
    layout.models = {"encoder", "decoder_joint"};
    writeScriptedVariant(dir / "variant", layout);
    const auto codes = script();
    samples = scriptedSamples(codes);
    chunks = static_cast<std::int64_t>((samples.size() + kScriptedChunkSamples - 1) / kScriptedChunkSamples);
    const std::int64_t paddedFrames = chunks * 14;
    // One step per token, and one blank step closing every frame.
    steps = paddedFrames;
    for (const int code : codes) steps += static_cast<std::int64_t>(scriptedTokens(code).size()) * (code > 0);
    bareEncoder = std::make_unique<testsupport::BareForward>(dir / "variant" / "encoder.mlmodelc");
    bind(*bareEncoder, "mel", {1, 8, 121}, MLMultiArrayDataType::float32);
    bind(*bareEncoder, "mel_length", {1}, MLMultiArrayDataType::int32, 121);
    bind(*bareEncoder, "cache_channel", {1, 2, 3, 4}, MLMultiArrayDataType::float32);
    bind(*bareEncoder, "cache_time", {1, 2, 4, 2}, MLMultiArrayDataType::float32);
    bind(*bareEncoder, "cache_len", {1}, MLMultiArrayDataType::int32, 1);
    bind(*bareEncoder, "prompt_id", {1}, MLMultiArrayDataType::int32, 1);
    bareStep = std::make_unique<testsupport::BareForward>(dir / "variant" / "decoder_joint.mlmodelc");
    bind(*bareStep, "token", {1, 1}, MLMultiArrayDataType::int32, 13);
    bind(*bareStep, "token_length", {1}, MLMultiArrayDataType::int32, 1);
    bind(*bareStep, "h_in", {2, 1, 8}, MLMultiArrayDataType::float32);
    bind(*bareStep, "c_in", {2, 1, 8}, MLMultiArrayDataType::float32);
    bind(*bareStep, "encoder", {1, 4, 1}, MLMultiArrayDataType::float32);
    manager.loadModels(dir / "variant");
    manager.setPartialCallback([this](const std::string& text) { lastPartial = text; });
  }

  void bind(testsupport::BareForward& forward, const std::string& name, std::vector<std::int64_t> shape,
            MLMultiArrayDataType type, std::int32_t value = 0) {
    auto array = MLMultiArray::make(std::move(shape), type);
    if (type == MLMultiArrayDataType::int32) std::fill_n(array->data<std::int32_t>(), array->count(), value);
    forward.bind(name, *array);
    bound.push_back(std::move(array));
  }

  void floorOnce() {
    for (std::int64_t i = 0; i < chunks; ++i) bareEncoder->run();
    for (std::int64_t i = 0; i < steps; ++i) bareStep->run();
  }

  // Wall, outside-the-models and mel-front-end milliseconds of one stream on the loaded manager
  // (models are loaded once, as a server does, and every stream starts from reset()).
  std::tuple<double, double, double> streamOnce() {
    manager.reset();
    const auto melBefore = manager.counters().prepNanos;
    const auto forwardBefore = MLModel::forwardNanosecondsOnThisThread();
    const auto started = Clock::now();
    for (std::size_t at = 0; at < samples.size(); at += kBuffer) {
      const auto end = std::min(samples.size(), at + kBuffer);
      manager.process(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                         samples.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    benchmark::DoNotOptimize(manager.finish());
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const double forward = static_cast<double>(MLModel::forwardNanosecondsOnThisThread() - forwardBefore) / 1e6;
    return {wall, wall - forward, static_cast<double>(manager.counters().prepNanos - melBefore) / 1e6};
  }

  StreamingNemotronMultilingualAsrManager manager;
  std::string lastPartial;
};

void MultilingualStream60s(benchmark::State& state) {
  Fixture f;
  f.streamOnce();
  f.floorOnce();
  std::vector<double> wall, outside, mel, floor;
  for (auto _ : state) {
    const auto [streamWall, streamOutside, streamMel] = f.streamOnce();
    wall.push_back(streamWall);
    outside.push_back(streamOutside);
    mel.push_back(streamMel);
    const auto started = Clock::now();
    f.floorOnce();
    floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  const double seconds = static_cast<double>(kFrames) * 0.08;
  state.counters["calls_per_audio_s"] = static_cast<double>(f.chunks + f.steps) / seconds;
  state.counters["ours_ms"] = benchsupport::median(wall);
  state.counters["outside_ms"] = benchsupport::median(outside);
  state.counters["mel_ms"] = benchsupport::median(mel);
  state.counters["floor_ms"] = benchsupport::median(floor);
  state.counters["ratio"] = benchsupport::median(wall) / benchsupport::median(floor);
  state.counters["outside_ratio"] = benchsupport::median(outside) / benchsupport::median(floor);
}

BENCHMARK(MultilingualStream60s)->Iterations(7)->Unit(benchmark::kMillisecond);

// A variant with the batched joint (K = 8), the bare decoder and joint and the fused B1 model.
fs::path writeFastVariant(const testsupport::TempDir& dir) {
  ScriptedLayout layout;
  layout.models = {"encoder", "decoder", "joint", "decoder_joint", "joint_noencproj_batched"};
  layout.batchedWindow = 8;
  writeScriptedVariant(dir / "fast", layout);
  return dir / "fast";
}

// Milliseconds of one stream fed whole, with the environment switch `name` set (or unset).
double streamWhole(const fs::path& folder, const std::vector<float>& samples, const char* name, const char* value,
                   StreamingNemotronMultilingualAsrManager::Counters& counters) {
  const ScopedSwitches switches({{name, value}, {"VOCASTRAND_DISABLE_BLANK_RESCUE", "1"}});
  StreamingNemotronMultilingualAsrManager manager;
  manager.loadModels(folder);
  const auto before = manager.counters();
  const auto started = Clock::now();
  manager.process(samples);
  benchmark::DoNotOptimize(manager.finish());
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  counters = manager.counters();
  counters.specWindowsTotal -= before.specWindowsTotal;
  counters.specWindowsHitNonBlank -= before.specWindowsHitNonBlank;
  return wall;
}

// 60 s of silence: every frame blank. Speculative windows cost one prediction-network call and one
// batched joint per window of K = 8 frames (two windows per 14-frame chunk); the per-frame loop one
// fused call per frame. Goal: about 2 model calls per K frames.
void MultilingualSpeculativeBlank60s(benchmark::State& state) {
  testsupport::TempDir dir("corvane-bench");
  const auto folder = writeFastVariant(dir);
  const std::vector<float> silence(kFrames * static_cast<std::size_t>(kScriptedBlockSamples), 0.0F);
  StreamingNemotronMultilingualAsrManager::Counters counters;
  std::vector<double> speculative, perFrame;
  double windows = 0;
  double frames = 0;
  for (auto _ : state) {
    speculative.push_back(streamWhole(folder, silence, "VOCASTRAND_ENABLE_SMART_SPECULATIVE", nullptr, counters));
    windows = static_cast<double>(counters.specWindowsTotal);
    frames = static_cast<double>(counters.chunkCount * 14);
    perFrame.push_back(streamWhole(folder, silence, "VOCASTRAND_ENABLE_SMART_SPECULATIVE", "0", counters));
  }
  // All-blank windows: two calls each; the per-frame loop: one blank step per frame.
  state.counters["calls_per_K"] = 2.0 * windows / (frames / 8.0);
  state.counters["per_frame_calls_per_K"] = 8.0;
  state.counters["ours_ms"] = benchsupport::median(speculative);
  state.counters["floor_ms"] = benchsupport::median(perFrame);
  state.counters["ratio"] = benchsupport::median(speculative) / benchsupport::median(perFrame);
}

BENCHMARK(MultilingualSpeculativeBlank60s)->Iterations(5)->Unit(benchmark::kMillisecond);

// The scripted 60 s fed whole, so each chunk's successor is there to run ahead. Per chunk: the wall
// time with the run-ahead beside the floor, the larger of the chunk's own mel-and-encoder time and
// its decode time, both measured without the run-ahead. Goal: within 1.2 x the floor.
void MultilingualPrefetch60s(benchmark::State& state) {
  testsupport::TempDir dir("corvane-bench");
  const auto folder = writeFastVariant(dir);
  const auto samples = scriptedSamples(script());
  StreamingNemotronMultilingualAsrManager::Counters counters;
  std::vector<double> ahead, alone, floor;
  double prefetched = 0;
  for (auto _ : state) {
    const double wall = streamWhole(folder, samples, "VOCASTRAND_DISABLE_TRIPLE_STAGE", nullptr, counters);
    const auto chunks = static_cast<double>(counters.chunkCount);
    prefetched = static_cast<double>(counters.prefetchedChunks) / chunks;
    ahead.push_back(wall / chunks);
    alone.push_back(streamWhole(folder, samples, "VOCASTRAND_DISABLE_TRIPLE_STAGE", "1", counters) / chunks);
    const double encoder = static_cast<double>(counters.prepNanos + counters.encNanos) / 1e6 / chunks;
    const double decode = static_cast<double>(counters.decNanos) / 1e6 / chunks;
    floor.push_back(std::max(encoder, decode));
  }
  state.counters["prefetched_share"] = prefetched;
  state.counters["ours_ms"] = benchsupport::median(ahead);
  state.counters["alone_ms"] = benchsupport::median(alone);
  state.counters["floor_ms"] = benchsupport::median(floor);
  state.counters["ratio"] = benchsupport::median(ahead) / benchsupport::median(floor);
}

BENCHMARK(MultilingualPrefetch60s)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
