// PocketTTS session path around tiny forged models with the real feature shapes (6 layers), the
// host's part only (time on this thread outside the models' forward), with the functions the
// session's generation thread runs:
//   PocketTtsFirstAudio/<path> — from a text's 256 embedded tokens to the first frame's samples:
//     path 0 (key/value cache): deep copy of the voice-conditioned cache, batched conditioning of
//     the 256 rows, one flow-LM step, flow decoding and Mimi decoding; path 1 (stateful engine):
//     restore of the voice snapshot, prefill of the 256 rows, one generate step and Mimi decoding.
//     Counters first_ms_min / _median / _max (goal: under 5 ms).
//   PocketTtsSessionFrame/<path> — one frame inside a chunk's frame loop (runChunkFrames with the
//     session's step, decode and delivery into its frame channel), over batches of 32 frames:
//     frame_ms_min / _median / _max and frame_pct_median of the 80-ms frame (goal: at most 1 ms).
// The engine runs inside the speech server, whose process keeps freed memory for reuse
// (server/ProcessMemory.hpp): so does this benchmark, unless MEMORY_DEFAULTS=1 asks for the C
// library's defaults.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/OutsideModels.hpp"
#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "bench/ServerMemoryMain.hpp"
#include "speech/foundation/Channel.hpp"
#include "speech/tts/pockettts/PocketTtsChunkFrames.hpp"
#include "speech/tts/pockettts/PocketTtsFlowDecoding.hpp"
#include "speech/tts/pockettts/PocketTtsKVCache.hpp"
#include "speech/tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "speech/tts/pockettts/PocketTtsStateEngine.hpp"
#include "speech/tts/pockettts/PocketTtsSynthesisContext.hpp"
#include "speech/tts/pockettts/PocketTtsTextPreparation.hpp"
#include "tests/support/PocketTtsForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
namespace synth = PocketTtsSynthesizer;
using platform::ml::MLModel;

constexpr int layers = 6;
constexpr int textRows = 256;
constexpr int framesPerBatch = 32;

// The forged models and what a session holds for a voice of 30 slots.
struct Engine {
  testsupport::TempDir dir{"pockettts-session-bench"};
  std::shared_ptr<MLModel> condPrefill, flowLM, decoder, mimi, statePrefill;
  PocketTtsLayerKeys prefillKeys, flowKeys;
  PocketTtsMimiKeys mimiKeys;
  platform::ml::MLMultiArrayPtr bos;
  KVCacheState voiceCache;
  PocketTtsConstantsBundle constants{{}, std::vector<float>(8 * 1024, 0.125f), SentencePieceTokenizer(std::string_view()), {}};
  std::unique_ptr<PocketTtsStateEngine> engine;
  PocketTtsStateEngine::Fp16Snapshot voiceSnapshot;

  Engine() {
    condPrefill = MLModel::load(testsupport::writePocketTtsCondPrefill(dir / "cond_prefill.mlmodelc", {layers, false}));
    // No end within the benchmark's frames.
    flowLM = MLModel::load(testsupport::writePocketTtsFlowLM(dir / "flowlm_step.mlmodelc", 10000, {layers, false}));
    decoder = MLModel::load(testsupport::writePocketTtsFlowDecoder(dir / "flow_decoder_fused.mlmodelc"));
    mimi = MLModel::load(testsupport::writePocketTtsMimiDecoder(dir / "mimi_decoder.mlmodelc"));
    using Kind = PocketTtsLayerKeys::ModelKind;
    prefillKeys = PocketTtsLayerKeys::discover(*condPrefill, Kind::conditioner, layers, "cond_prefill");
    flowKeys = PocketTtsLayerKeys::discover(*flowLM, Kind::flowLM, layers, "flowlm_step");
    mimiKeys = PocketTtsMimiKeys::discover(*mimi);
    bos = synth::createBosEmbedding(std::vector<float>(32, 0.25f));
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 30;
    for (int i = 0; i < layers; ++i) snapshot.layers.push_back({std::vector<float>(30 * 2048, 0.01f), 30});
    voiceCache = synth::kvCacheStateFromSnapshot(snapshot, layers, false);

    platform::ml::MLModelConfiguration prefill;
    prefill.functionName = "prefill";
    statePrefill = MLModel::load(testsupport::writePocketTtsStateModel(dir / "pocket_state.mlmodelc",
                                                                       {.layers = layers, .eosAtPosition = 10000}),
                                 prefill);
    engine = std::make_unique<PocketTtsStateEngine>(PocketTtsStateModels{statePrefill, statePrefill->withFunction("generate")},
                                                    layers);
    voiceSnapshot = PocketTtsStateEngine::fp16Snapshot(snapshot, layers);
  }

  // The 256 rows of a text, as the session gathers them.
  std::vector<float> textConditioning() const {
    std::vector<int> ids(textRows);
    for (int i = 0; i < textRows; ++i) ids[std::size_t(i)] = i % 8;
    std::vector<float> flat;
    flat.reserve(std::size_t(textRows) * 1024);
    for (const auto& row : synth::embedTokens(ids, constants)) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
  }
};

Engine& engine() {
  static Engine instance;
  return instance;
}

std::vector<float> firstAudioKVCache(Engine& e, synth::MimiState& mimiState, SeededRNG& rng) {
  KVCacheState cache = synth::cloneKVCacheState(e.voiceCache);
  synth::runCondPrefill(e.textConditioning(), textRows, cache, *e.condPrefill, e.prefillKeys);
  const auto step = synth::runFlowLMStep(synth::createNaNSequence(), e.bos, cache, *e.flowLM, e.flowKeys);
  std::array<float, PocketTtsConstants::latentDim> latent{};
  return synth::decodeFrame(*step.transformerOut, PocketTtsConstants::temperature, *e.decoder, *e.mimi, e.mimiKeys, rng,
                            mimiState, latent);
}

std::vector<float> firstAudioState(Engine& e, synth::MimiState& mimiState, SeededRNG& rng) {
  e.engine->reset(e.voiceSnapshot);
  e.engine->prefill(e.textConditioning(), textRows);
  const std::vector<float> sequence(32, 0.25f);
  const auto step = synth::advanceStateEngine(*e.engine, sequence, PocketTtsConstants::temperature, rng);
  return synth::decodeLatent(step.latent, *e.mimi, e.mimiKeys, mimiState);
}

void PocketTtsFirstAudio(benchmark::State& state) {
  Engine& e = engine();
  const bool stateful = state.range(0) == 1;
  const auto run = [&] {
    auto mimiState = synth::loadMimiInitialState(e.dir.path(), e.mimiKeys);
    SeededRNG rng(42);
    benchmark::DoNotOptimize(stateful ? firstAudioState(e, mimiState, rng) : firstAudioKVCache(e, mimiState, rng));
  };
  run();  // warm-up: the runtime optimises each program on its first runs
  std::vector<double> times;
  for (auto _ : state) times.push_back(benchsupport::millisecondsOutsideModels(run));
  benchsupport::reportSpread(state, "first_ms", times);
}
BENCHMARK(PocketTtsFirstAudio)->Arg(0)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond);

void PocketTtsSessionFrame(benchmark::State& state) {
  Engine& e = engine();
  const bool stateful = state.range(0) == 1;
  // A chunk conditioned up to 30 whose estimate allows exactly one batch of frames, with no end.
  const synth::ChunkFrameBudget budget{30, 482, framesPerBatch, 3};
  const auto batch = [&] {
    auto frames = std::make_shared<vocastrand::Channel<synth::AudioFrame>>();
    synth::FrameStream reader(frames);
    auto mimiState = synth::loadMimiInitialState(e.dir.path(), e.mimiKeys);
    SeededRNG rng(42);
    KVCacheState cache = e.voiceCache;  // shares the arrays: the steps replace, never write them
    auto sequence = synth::createNaNSequence();
    std::vector<float> stateSequence(32, 0.25f);
    synth::FlowLMStepResult current;
    synth::StateStep stateStep;
    std::array<float, PocketTtsConstants::latentDim> latent{};
    const auto deliver = [&](std::vector<float> samples, int step) {
      frames->yield({std::move(samples), step, 0, 1, 0});
    };
    synth::ChunkSteps steps;
    if (stateful) {
      e.engine->reset(e.voiceSnapshot);
      steps.advance = [&](int) {
        stateStep = synth::advanceStateEngine(*e.engine, stateSequence, PocketTtsConstants::temperature, rng);
        return stateStep.eosLogit;
      };
      steps.deliver = [&](int step) {
        deliver(synth::decodeLatent(stateStep.latent, *e.mimi, e.mimiKeys, mimiState), step);
        stateSequence = stateStep.latent;
      };
    } else {
      steps.advance = [&](int) {
        current = synth::runFlowLMStep(sequence, e.bos, cache, *e.flowLM, e.flowKeys);
        return current.eosLogit;
      };
      steps.deliver = [&](int step) {
        deliver(synth::decodeFrame(*current.transformerOut, PocketTtsConstants::temperature, *e.decoder, *e.mimi,
                                   e.mimiKeys, rng, mimiState, latent),
                step);
        sequence = synth::createSequenceFromLatent(latent);
      };
    }
    steps.endDetected = [](int) {};
    const double ms = benchsupport::millisecondsOutsideModels([&] { synth::runChunkFrames(budget, {}, steps); });
    return ms / framesPerBatch;
  };
  batch();  // warm-up
  std::vector<double> perFrame;
  for (auto _ : state) perFrame.push_back(batch());
  benchsupport::reportSpread(state, "frame_ms", perFrame);
  state.counters["frame_pct_median"] = benchsupport::median(perFrame) / 80.0 * 100.0;
}
BENCHMARK(PocketTtsSessionFrame)->Arg(0)->Arg(1)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::runUnderServerMemoryRegime(argc, argv); }
