// Sixteen multilingual streams on one shared model set: each stream adopts the set (no model is
// loaded again) and runs its stateful encoder once, which writes the whole of its own encoder
// state. Measures the resident memory each stream adds beside its floor, the byte size of the
// stream's state tensors (the encoder state at the real cache shapes, [1, 24, 56, 1024] and
// [1, 24, 1024, 8], the encoder cache length and the prediction network's two states), and counts
// the model loads the streams cause.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/PeakMemory.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/MultilingualForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;
constexpr int kStreams = 16;

testsupport::multilingual::VariantLayout layout() {
  testsupport::multilingual::VariantLayout made;
  made.models = {"encoder", "decoder_joint"};
  made.statefulEncoder = true;
  made.cacheChannelShape = {1, 24, 56, 1024};
  made.cacheTimeShape = {1, 24, 1024, 8};
  return made;
}

// Adopts the set and runs the encoder once on the stream's own state.
void startStream(Manager& manager, const SharedNemotronMultilingualModels& shared) {
  manager.loadFromShared(shared);
  const auto state = manager.streamState();
  platform::ml::MLDictionaryFeatureProvider input;
  input.set("mel", MLMultiArray::make({1, 4, 6}, MLMultiArrayDataType::float32));
  input.set("mel_length", MLMultiArray::make({1}, MLMultiArrayDataType::int32));
  input.set("cache_len", state.cacheLen);
  input.set("prompt_id", MLMultiArray::make({1}, MLMultiArrayDataType::int32));
  benchmark::DoNotOptimize(manager.models().encoder->prediction(input, *state.encoderState));
}

double stateBytes(const Manager& manager) {
  const auto state = manager.streamState();
  double bytes = 0;
  for (const auto& name : state.encoderState->stateNames()) {
    const auto array = state.encoderState->multiArray(name);
    bytes += static_cast<double>(array->count()) * 4;
  }
  for (const auto& array : {state.cacheLen, state.hState, state.cState}) bytes += static_cast<double>(array->count()) * 4;
  return bytes;
}

void MultilingualSharedStreams(benchmark::State& state) {
  testsupport::TempDir dir("multilingual-shared-bench");
  testsupport::multilingual::writeVariant(dir.path(), layout());

  // Memory first, in a child that has started no model threads before it forks.
  std::optional<SharedNemotronMultilingualModels> shared;
  std::vector<std::unique_ptr<Manager>> streams;
  const double growth = benchsupport::peakGrowthMegabytes(
      [&] {
        for (int i = 0; i < kStreams; ++i) {
          streams.push_back(std::make_unique<Manager>());
          startStream(*streams.back(), *shared);
        }
      },
      [&] {
        shared = Manager::preloadShared(dir.path());
        Manager warm;  // the runtime's first-prediction costs are not a stream's
        startStream(warm, *shared);
      });

  shared = Manager::preloadShared(dir.path());
  double floor = 0;
  double loads = 0;
  for (auto _ : state) {
    const auto before = platform::ml::MLModel::loadCount();
    std::vector<std::unique_ptr<Manager>> adopted;
    for (int i = 0; i < kStreams; ++i) {
      adopted.push_back(std::make_unique<Manager>());
      startStream(*adopted.back(), *shared);
    }
    loads = static_cast<double>(platform::ml::MLModel::loadCount() - before);
    floor = stateBytes(*adopted.front()) / (1024.0 * 1024.0);
  }
  const double perStream = growth / kStreams;
  state.counters["streams"] = kStreams;
  state.counters["model_loads_by_streams"] = loads;
  state.counters["per_stream_mb"] = perStream;
  state.counters["floor_mb"] = floor;
  state.counters["ratio"] = floor > 0 ? perStream / floor : 0;
  state.counters["goal_mb"] = 1.2 * floor + 1.0;
}

BENCHMARK(MultilingualSharedStreams)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
