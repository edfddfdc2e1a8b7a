// PocketTTS model steps around tiny forged models with the real feature shapes.
//   PocketTtsKVFrame/<layers> — counters ours_ms_min / _median / _max: the host's time per 80-ms
//     frame on the key/value-cache path (flow-LM step, seeded flow decoding, Mimi decoding), less
//     the time inside the models' forward, over batches of 32 frames from a prefilled cache;
//     ours_pct_median = the median as a share of the frame (goal: at most 1 ms).
//   PocketTtsCloneKVCache/<layers> — cloneKVCacheState of a full cache (24 MiB for 6 layers,
//     96 MiB for 24) beside the same bytes copied by memcpy into freshly allocated aligned blocks:
//     clone_ms, memcpy_ms (medians of alternating runs) and ratio (goal: at most 1.2).
//   PocketTtsStateRestore/<layers> — the stateful engine's reset(with:) of a half-precision snapshot
//     (12 MiB for 6 layers, 48 MiB for 24) into the model state beside memcpy of the same bytes
//     into blocks of the same size allocated once: restore_ms, memcpy_ms, ratio (goal: at most 1.2).
// The engine runs inside the speech server, whose process keeps freed memory for reuse
// (server/ProcessMemory.hpp): so does this benchmark, unless MEMORY_DEFAULTS=1 asks for the C
// library's defaults, under which every 4-MiB cache array is a fresh mapping faulted in page by
// page and unmapped again when the next step replaces it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/OutsideModels.hpp"
#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "bench/ServerMemoryMain.hpp"
#include "speech/tts/pockettts/PocketTtsFlowDecoding.hpp"
#include "speech/tts/pockettts/PocketTtsKVCache.hpp"
#include "speech/tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "speech/tts/pockettts/PocketTtsStateEngine.hpp"
#include "tests/support/PocketTtsForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
namespace synth = PocketTtsSynthesizer;
using platform::ml::MLModel;

constexpr int framesPerBatch = 32;

void PocketTtsKVFrame(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  testsupport::TempDir dir;
  const auto flowLM = MLModel::load(testsupport::writePocketTtsFlowLM(dir / "flowlm_step.mlmodelc", 10000, {layers, false}));
  const auto decoder = MLModel::load(testsupport::writePocketTtsFlowDecoder(dir / "flow_decoder_fused.mlmodelc"));
  const auto mimi = MLModel::load(testsupport::writePocketTtsMimiDecoder(dir / "mimi_decoder.mlmodelc"));
  const auto keys = PocketTtsLayerKeys::discover(*flowLM, PocketTtsLayerKeys::ModelKind::flowLM, layers, "flowlm_step");
  const auto mimiKeys = PocketTtsMimiKeys::discover(*mimi);
  const auto bos = synth::createBosEmbedding(std::vector<float>(32, 0.1f));
  // A voice and text of 216 slots already in the cache, as a stored voice leaves it.
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = 216;
  for (int i = 0; i < layers; ++i) snapshot.layers.push_back({std::vector<float>(216 * 2048, 0.01f), 216});
  const auto prefilled = synth::kvCacheStateFromSnapshot(snapshot, layers, false);

  const auto runBatch = [&](KVCacheState& cache, synth::MimiState& mimiState, SeededRNG& rng) {
    auto sequence = synth::createNaNSequence();
    for (int frame = 0; frame < framesPerBatch; ++frame) {
      const auto step = synth::runFlowLMStep(sequence, bos, cache, *flowLM, keys);
      const auto latent = synth::flowDecode(*step.transformerOut, PocketTtsConstants::temperature, *decoder, rng);
      benchmark::DoNotOptimize(synth::runMimiDecoder(latent, mimiState, *mimi, mimiKeys));
      sequence = synth::createSequenceFromLatent(latent);
    }
  };
  {  // warm-up: the runtime optimises each program on its first runs
    auto cache = prefilled;
    auto mimiState = synth::loadMimiInitialState(dir.path(), mimiKeys);
    SeededRNG rng(1);
    runBatch(cache, mimiState, rng);
  }
  std::vector<double> perFrame;
  for (auto _ : state) {
    auto cache = prefilled;  // shares the snapshot's arrays; the steps replace, never write them
    auto mimiState = synth::loadMimiInitialState(dir.path(), mimiKeys);
    SeededRNG rng(42);
    perFrame.push_back(benchsupport::millisecondsOutsideModels([&] { runBatch(cache, mimiState, rng); }) / framesPerBatch);
  }
  benchsupport::reportSpread(state, "ours_ms", perFrame);
  state.counters["ours_pct_median"] = benchsupport::median(perFrame) / 80.0 * 100.0;
  state.counters["layers"] = layers;
}
BENCHMARK(PocketTtsKVFrame)->Arg(6)->Arg(24)->Iterations(7)->Unit(benchmark::kMillisecond);

// Wall-clock milliseconds of one run of `work`.
template <class Work>
double elapsedMilliseconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void PocketTtsCloneKVCache(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  auto cache = synth::emptyKVCacheState(layers, false);
  for (auto& array : cache.caches) std::memset(array->dataPointer(), 1, array->byteLength());
  std::size_t bytes = 0;
  for (const auto& array : cache.caches) bytes += array->byteLength();

  std::vector<double> clone, copy;
  for (auto _ : state) {
    copy.push_back(elapsedMilliseconds([&] {
      std::vector<std::unique_ptr<void, decltype(&std::free)>> blocks;
      for (const auto& array : cache.caches) {
        blocks.emplace_back(std::aligned_alloc(64, array->byteLength()), &std::free);
        std::memcpy(blocks.back().get(), array->dataPointer(), array->byteLength());
      }
      for (const auto& array : cache.positions) {
        blocks.emplace_back(std::aligned_alloc(64, 64), &std::free);
        std::memcpy(blocks.back().get(), array->dataPointer(), array->byteLength());
      }
      benchmark::DoNotOptimize(blocks.data());
      benchmark::ClobberMemory();
    }));
    clone.push_back(elapsedMilliseconds([&] { benchmark::DoNotOptimize(synth::cloneKVCacheState(cache)); }));
  }
  const double cloneMs = benchsupport::median(clone);
  const double copyMs = benchsupport::median(copy);
  state.counters["clone_ms"] = cloneMs;
  state.counters["memcpy_ms"] = copyMs;
  state.counters["ratio"] = cloneMs / copyMs;
  state.counters["mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(PocketTtsCloneKVCache)->Arg(6)->Arg(24)->Iterations(21)->Unit(benchmark::kMillisecond);

void PocketTtsStateRestore(benchmark::State& state) {
  using vocastrand::tts::pockettts::PocketTtsStateEngine;
  const int layers = static_cast<int>(state.range(0));
  testsupport::TempDir dir("pockettts-state-bench");
  const auto folder = testsupport::writePocketTtsStateModel(dir / "pocket_state.mlmodelc", {.layers = layers});
  platform::ml::MLModelConfiguration prefill;
  prefill.functionName = "prefill";
  const auto model = platform::ml::MLModel::load(folder, prefill);
  PocketTtsStateEngine engine({model, model->withFunction("generate")}, layers);
  PocketTtsStateEngine::Fp16Snapshot snapshot;
  for (int i = 0; i < layers; ++i) {
    snapshot.kBuffers.emplace_back(PocketTtsStateEngine::stateElements, std::uint16_t(0x3c00));
    snapshot.vBuffers.emplace_back(PocketTtsStateEngine::stateElements, std::uint16_t(0x4000));
  }
  const std::size_t tensorBytes = PocketTtsStateEngine::stateElements * sizeof(std::uint16_t);
  std::vector<std::unique_ptr<void, decltype(&std::free)>> blocks;
  for (int i = 0; i < 2 * layers; ++i) {
    blocks.emplace_back(std::aligned_alloc(64, tensorBytes), &std::free);
    std::memset(blocks.back().get(), 0, tensorBytes);
  }
  engine.reset(snapshot);  // the state's pages are touched once, as the session's first chunk does

  std::vector<double> restore, copy;
  for (auto _ : state) {
    copy.push_back(elapsedMilliseconds([&] {
      for (int i = 0; i < layers; ++i) {
        std::memcpy(blocks[2 * i].get(), snapshot.kBuffers[i].data(), tensorBytes);
        std::memcpy(blocks[2 * i + 1].get(), snapshot.vBuffers[i].data(), tensorBytes);
      }
      benchmark::ClobberMemory();
    }));
    restore.push_back(elapsedMilliseconds([&] {
      engine.reset(snapshot);
      benchmark::ClobberMemory();
    }));
  }
  const double restoreMs = benchsupport::median(restore);
  const double copyMs = benchsupport::median(copy);
  state.counters["restore_ms"] = restoreMs;
  state.counters["memcpy_ms"] = copyMs;
  state.counters["ratio"] = restoreMs / copyMs;
  state.counters["mib"] = static_cast<double>(2 * layers * tensorBytes) / (1024.0 * 1024.0);
}
BENCHMARK(PocketTtsStateRestore)->Arg(6)->Arg(24)->Iterations(41)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::runUnderServerMemoryRegime(argc, argv); }
