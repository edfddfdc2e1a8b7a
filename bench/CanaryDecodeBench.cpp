// One full 15-s window through the tiny forged Canary set, 118 planned tokens (the most a ten-token
// prompt leaves in a 128-token sequence).
//
// CanaryWindowOutsideModels: the time the recognizer spends outside the four models' `forward` per
// generated token (wall time less MLModel::forwardNanosecondsOnThisThread(): the padded audio input,
// checked outputs, the decoder context, the per-step feature providers, the hidden-state copy, the
// arg-max over 16,384 logits and the text) beside the floor, one bare TorchScript forward of the same
// decoder and projection on the same inputs. The two alternate in one loop so machine noise hits
// both alike; medians are reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/canary/CanaryManager.hpp"
#include "bench/OutsideModels.hpp"
#include "bench/Spread.hpp"
#include "tests/support/BareForward.hpp"
#include "tests/support/CanaryForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::canary;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
namespace fs = std::filesystem;

constexpr std::int64_t plannedTokens = 118;

struct Fixture {
  testsupport::TempDir folder{"corvane-bench"};
  std::unique_ptr<CanaryManager> manager;
  std::vector<float> audio;
  std::vector<std::int64_t> expected;
  std::unique_ptr<testsupport::BareForward> bareDecoder, bareProjection;
  std::vector<MLMultiArrayPtr> bound;
};

Fixture& fixture() {
  static Fixture made;
  static const bool ready = [] {
    Fixture& f = made;
    const fs::path set = f.folder / "canary-1b-v2";
    testsupport::writeCanarySet(set);
    f.manager = std::make_unique<CanaryManager>(CanaryModels::load(set, CanaryPrecision::fp16));
    std::vector<std::int64_t> frames;
    for (std::int64_t i = 0; i < plannedTokens; ++i) {
      frames.push_back(20 + (i * 37) % 900);
      f.expected.push_back(frames.back());
    }
    f.audio = testsupport::canaryScriptedAudio(frames);
    f.audio.resize(240000, 0.0F);

    // The floor's inputs: a decoder step half-way through the window and its projection.
    const std::int64_t length = f.manager->decoderSequenceLength();
    auto ids = MLMultiArray::make({1, length}, MLMultiArrayDataType::int32);
    auto mask = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
    const auto& prompt = CanaryConfig::promptEnTranscribePnc;
    for (std::int64_t p = 0; p < length; ++p) {
      const bool filled = p < 70;
      ids->data<std::int32_t>()[p] =
          !filled ? 0 : p < 10 ? prompt[static_cast<std::size_t>(p)] : static_cast<std::int32_t>(f.expected[static_cast<std::size_t>(p - 10)]);
      mask->data<float>()[p] = filled ? 1.0F : 0.0F;
    }
    auto embeddings = MLMultiArray::make({1, 188, 1024}, MLMultiArrayDataType::float32);
    std::fill_n(embeddings->data<float>(), 188 * 1024, 0.0F);
    for (std::int64_t t = 0; t < plannedTokens; ++t) {
      embeddings->data<float>()[t * 1024] = static_cast<float>(f.expected[static_cast<std::size_t>(t)]) / 1000.0F;
    }
    auto encoderMask = MLMultiArray::make({1, 188}, MLMultiArrayDataType::float32);
    std::fill_n(encoderMask->data<float>(), 188, 1.0F);
    auto hidden = MLMultiArray::make({1, 1024}, MLMultiArrayDataType::float32);
    std::fill_n(hidden->data<float>(), 1024, 0.0F);
    f.bareDecoder = std::make_unique<testsupport::BareForward>(set / "Decoder.mlmodelc");
    f.bareDecoder->bind("input_ids", *ids);
    f.bareDecoder->bind("decoder_mask", *mask);
    f.bareDecoder->bind("encoder_embeddings", *embeddings);
    f.bareDecoder->bind("encoder_mask", *encoderMask);
    f.bareProjection = std::make_unique<testsupport::BareForward>(set / "Projection.mlmodelc");
    f.bareProjection->bind("hidden", *hidden);
    f.bound = {ids, mask, embeddings, encoderMask, hidden};
    return true;
  }();
  (void)ready;
  return made;
}

void CanaryWindowOutsideModels(benchmark::State& state) {
  Fixture& f = fixture();
  const auto floorOnce = [&] {
    for (std::int64_t step = 0; step < plannedTokens; ++step) {
      f.bareDecoder->run();
      f.bareProjection->run();
    }
  };
  for (int warm = 0; warm < 3; ++warm) {  // let the graph executor settle first
    if (f.manager->transcribeTokens(f.audio) != f.expected) throw std::runtime_error("the window decoded otherwise");
    floorOnce();
  }
  const auto window = [&] { benchmark::DoNotOptimize(f.manager->transcribeTokens(f.audio)); };
  std::vector<double> outside, floor;
  bool floorFirst = false;
  for (auto _ : state) {
    for (int part = 0; part < 2; ++part) {
      // Microseconds per token; the bare forwards run no model through the runtime, so all of
      // their time counts as outside it.
      if ((part == 0) == floorFirst) {
        floor.push_back(benchsupport::millisecondsOutsideModels(floorOnce) * 1000.0 / plannedTokens);
      } else {
        outside.push_back(benchsupport::millisecondsOutsideModels(window) * 1000.0 / plannedTokens);
      }
    }
    floorFirst = !floorFirst;
  }
  state.counters["outside_us_per_token"] = benchsupport::median(outside);
  state.counters["floor_us_per_token"] = benchsupport::median(floor);
  state.counters["ratio"] = benchsupport::median(outside) / benchsupport::median(floor);
}

BENCHMARK(CanaryWindowOutsideModels)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace

BENCHMARK_MAIN();
