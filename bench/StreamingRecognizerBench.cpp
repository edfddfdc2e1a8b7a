// 60 s of scripted audio through each streaming recognizer (end-of-utterance 160-ms chunks, Nemotron
// English 160-ms chunks, Parakeet Unified 2080-ms windows), in 80-ms buffers, on forged models at the real end-of-utterance cache and
// state widths. Reported per audio second: the stream's wall time, the time spent outside the models
// (wall time less MLModel::forwardNanosecondsOnThisThread()), and the floor: the bare TorchScript
// forwards of the same modules as many times as the stream runs them. `ratio` is the stream's wall
// time over the floor, `outside_ratio` the time outside the models over the floor. The floor feeds
// each module fixed inputs, so a scripted module whose work depends on its input (the joint's
// code book, the encoder's level search) may do less or more there than in the stream. Stream and floor alternate in
// one loop so machine noise hits both alike. CORVANE_BENCH_THREADS sets the intra-op thread count
// (default: one per core).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/eou/StreamingEouAsrManager.hpp"
#include "speech/asr/streaming/nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/asr/streaming/unified/StreamingUnifiedAsrManager.hpp"
#include "tests/support/BareForward.hpp"
#include "tests/support/StreamingForge.hpp"
#include "tests/support/UnifiedForge.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

// The three constants describe one script and change together. A block is 1,280 samples, the step
// stream() feeds, so 750 blocks at 16 kHz are 960,000 samples or 60 s. Marking blocks 0, 4, ...,
// 748 gives 188 tokens, 750 / 4 rounded up. run() compares the decoded text with that number, and
// two of the floors derive their step counts from it.
constexpr std::size_t blocks = 750;  // 60 s
constexpr double audioSeconds = 60.0;
constexpr std::size_t tokenBlocks = 188;  // every fourth block

platform::ml::MLModelConfiguration benchConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  // An unset variable leaves the configuration's own default in place. atoi turns text that is not
  // a number into 0.
  if (const char* threads = std::getenv("CORVANE_BENCH_THREADS")) configuration.intraOpThreads = std::atoi(threads);
  return configuration;
}

fs::path scratch() {
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer, and
  // pattern then holds the real path to return.
  std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  return pattern;
}

const std::vector<float>& audio() {
  // Built on the first call and kept until the program ends, so callers may hold the reference and
  // the cost of making the signal stays out of the timed loop, because run() has already asked for
  // it while warming up.
  static const std::vector<float> samples = [] {
    std::vector<int> codes(blocks, -1);
    // Marked blocks alternate between codes 0 and 1: block 0 gets 0, block 4 gets 1, block 8 gets
    // 0. The rest keep -1.
    for (std::size_t b = 0; b < blocks; b += 4) codes[b] = (b / 4) % 2 == 0 ? 0 : 1;
    return testsupport::scriptedAudio(codes);
  }();
  return samples;
}

// One bare module with its inputs bound to arrays of the declared shapes.
struct Bare {
  Bare(const fs::path& folder, std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>> inputs)
      : forward(folder), arrays(std::move(inputs)) {
    // Binds from the member, since the parameter has been moved from by now. The member also keeps
    // the arrays alive for as long as the module that was bound to them.
    for (const auto& [name, array] : arrays) forward.bind(name, *array);
  }
  testsupport::BareForward forward;
  std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>> arrays;
};

std::shared_ptr<MLMultiArray> floats(std::vector<std::int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
}
std::shared_ptr<MLMultiArray> ints(std::vector<std::int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
}

// Pairs a loaded manager with the floor it is measured against. Two fields have defaults that fit
// the end-of-utterance and Nemotron streams, so their builders give just the first two; the
// Unified builder sets all four.
struct Recognizer {
  std::unique_ptr<StreamingAsrManager> manager;
  std::function<void()> floor;  // the bare forwards of one stream
  // The leading :: is needed because the plain name would find this member itself rather than the
  // function above.
  std::function<const std::vector<float>&()> audio = ::audio;
  // Zero also works as a switch in run(): the timed pass then leaves out finish() and no
  // per-window counters are reported.
  std::int64_t windows = 0;  // model windows (chunks) of one stream, for the figure per window
};

// Plays one whole stream from a fresh state, processing after each 1,280-sample buffer as a live
// caller would. It does not call finish(), so the caller decides whether the end of the stream
// belongs to the pass. The length of samples must be a multiple of 1,280, because the last slice
// is taken at full size.
void stream(StreamingAsrManager& manager, const std::vector<float>& samples = audio()) {
  manager.reset();
  for (std::size_t start = 0; start < samples.size(); start += 1280) {
    manager.appendAudio(testsupport::monoBuffer(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                                   samples.begin() + static_cast<std::ptrdiff_t>(start + 1280))));
    manager.processBufferedAudio();
  }
}

// The models have to be written before the manager and the bare modules load them from the same
// folder. The floor's run counts are fixed by hand for the shared script, so a change to the
// script or the chunk size means working them out again.
Recognizer eouRecognizer(const fs::path& folder) {
  testsupport::writeEouModels(folder, 17, 2, 16, 2, false);
  auto manager = std::make_unique<StreamingEouAsrManager>(benchConfiguration(), StreamingChunkSize::ms160);
  manager->loadModels(folder);
  // 749 chunks of two frames; a token frame takes two steps (token, blank), the others one.
  constexpr int chunks = 749;
  // 749 * 2 + 188 = 1,686 steps, each one decoder run and one joint run in the floor.
  constexpr int steps = chunks * 2 + static_cast<int>(tokenBlocks);
  auto encoder = std::make_shared<Bare>(folder / "streaming_encoder.mlmodelc",
                                        std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>{
                                            {"audio_signal", floats({1, 128, 17})},
                                            {"audio_length", ints({1})},
                                            {"pre_cache", floats({1, 128, 16})},
                                            {"cache_last_channel", floats({17, 1, 70, 512})},
                                            {"cache_last_time", floats({17, 1, 512, 8})},
                                            {"cache_last_channel_len", ints({1})}});
  auto decoder = std::make_shared<Bare>(folder / "decoder.mlmodelc",
                                        std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>{
                                            {"targets", ints({1, 1})},
                                            {"target_length", ints({1})},
                                            {"h_in", floats({1, 1, 640})},
                                            {"c_in", floats({1, 1, 640})}});
  auto joint = std::make_shared<Bare>(folder / "joint_decision.mlmodelc",
                                      std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>{
                                          {"encoder_step", floats({1, 8, 1})}, {"decoder_step", floats({1, 640, 1})}});
  // The closure copies the shared pointers, which keeps the bare modules alive after this function
  // returns. Shared ownership is needed because std::function accepts only callables that can be
  // copied.
  return {std::move(manager), [=] {
            for (int k = 0; k < chunks; ++k) encoder->forward.run();
            for (int k = 0; k < steps; ++k) {
              decoder->forward.run();
              joint->forward.run();
            }
          }};
}

Recognizer nemotronRecognizer(const fs::path& folder) {
  // The same options shape the written models and the arrays bound below, so the two stay in
  // agreement when a default changes.
  const testsupport::NemotronForgeOptions options;
  testsupport::writeNemotronModels(folder, options);
  auto manager = std::make_unique<StreamingNemotronAsrManager>(benchConfiguration());
  manager->loadModels(folder);
  // 375 chunks of two frames; a token frame takes two steps.
  constexpr int chunks = 375;
  // 375 * 2 + 188 = 938 steps.
  constexpr int steps = chunks * 2 + static_cast<int>(tokenBlocks);
  const std::vector<std::int64_t> state{options.decoderLayers, 1, options.decoderHidden};
  auto encoder = std::make_shared<Bare>(folder / "encoder" / "encoder_int8.mlmodelc",
                                        std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>{
                                            {"mel", floats({1, 128, options.preEncodeCache + options.chunkMelFrames})},
                                            {"mel_length", ints({1})},
                                            {"cache_channel", floats(options.cacheChannelShape)},
                                            {"cache_time", floats(options.cacheTimeShape)},
                                            {"cache_len", ints({1})}});
  auto decoder = std::make_shared<Bare>(folder / "decoder.mlmodelc",
                                        std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>{
                                            {"token", ints({1, 1})},
                                            {"token_length", ints({1})},
                                            {"h_in", floats(state)},
                                            {"c_in", floats(state)}});
  auto joint = std::make_shared<Bare>(folder / "joint.mlmodelc",
                                      std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>{
                                          {"encoder", floats({1, options.encoderDim, 1})},
                                          {"decoder", floats({1, options.decoderHidden, 1})}});
  return {std::move(manager), [=] {
            for (int k = 0; k < chunks; ++k) encoder->forward.run();
            for (int k = 0; k < steps; ++k) {
              decoder->forward.run();
              joint->forward.run();
            }
          }};
}

// The Unified script: tones, a token every fourth block.
const std::vector<float>& unifiedAudio() {
  static const std::vector<float> samples = [] {
    // Unlike audio(), the blocks between tokens carry code 0, and the tokens alternate between
    // codes 1 and 2.
    std::vector<int> codes(blocks, 0);
    for (std::size_t b = 0; b < blocks; b += 4) codes[b] = (b / 4) % 2 == 0 ? 1 : 2;
    return testsupport::unifiedScriptedAudio(codes);
  }();
  return samples;
}

// Here the floor's run counts are measured rather than worked out by hand: one full stream is
// played while building, and its totals become the loop limits. This holds as long as the timed
// passes play the same audio and also end with finish().
Recognizer unifiedRecognizer(const fs::path& folder) {
  testsupport::UnifiedForgeOptions options;
  testsupport::writeUnifiedModels(folder, options, {"70_13_13"});
  const auto config = UnifiedConfig::catalogue(13, 13);
  auto manager = std::make_unique<StreamingUnifiedAsrManager>(benchConfiguration(), config);
  manager->loadModels(folder);
  // Count the model runs of one stream: a window runs the encoder once and the prediction network
  // once plus once a token; the joint runs once a decoded frame plus once a token.
  stream(*manager, unifiedAudio());
  manager->finish();
  // The totals are read after finish(), so they cover the complete stream, and are copied out
  // before the manager is moved into the result.
  const auto windows = manager->processedChunks();
  const auto tokens = static_cast<std::int64_t>(manager->accumulatedTokenIds().size());
  const auto frames = manager->decodedFrames();
  // One mel frame per 160 samples plus one more: a window of 1,600 samples would give 11.
  const std::int64_t melFrames = config.windowSamples() / 160 + 1;
  const std::vector<std::int64_t> state{2, 1, 640};
  auto encoder = std::make_shared<Bare>(folder / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc",
                                        std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>{
                                            {"mel", floats({1, 128, melFrames})}, {"mel_length", ints({1})}});
  auto decoder = std::make_shared<Bare>(folder / "parakeet_unified_decoder.mlmodelc",
                                        std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>{
                                            {"targets", ints({1, 1})},
                                            {"target_length", ints({1})},
                                            {"h_in", floats(state)},
                                            {"c_in", floats(state)}});
  auto joint = std::make_shared<Bare>(folder / "parakeet_unified_joint_decision_single_step.mlmodelc",
                                      std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>{
                                          {"encoder_step", floats({1, options.encoderDim, 1})},
                                          {"decoder_step", floats({1, 640, 1})}});
  Recognizer recognizer{std::move(manager), [=] {
                          for (std::int64_t k = 0; k < windows; ++k) encoder->forward.run();
                          // With 30 windows and 188 tokens, for example, this makes 218 prediction
                          // runs.
                          for (std::int64_t k = 0; k < windows + tokens; ++k) decoder->forward.run();
                          for (std::int64_t k = 0; k < frames + tokens; ++k) joint->forward.run();
                        }};
  recognizer.audio = unifiedAudio;
  // A count above zero makes run() call finish() inside the timed pass, matching the counting
  // stream above, whose totals included it.
  recognizer.windows = windows;
  return recognizer;
}

// The scratch folder is made on the first call and shared by all the benchmarks, which write to
// subfolders of their own. That keeps apart models with equal file names, such as the
// decoder.mlmodelc that two of them use.
fs::path& folder() {
  static fs::path made = scratch();
  return made;
}

// Checks the recognizer once, then times stream and floor the same number of times and turns the
// totals into counters. The untimed first pass of both keeps first-run costs out of the figures.
void run(benchmark::State& state, Recognizer& recognizer) {
  // Warm up, and check the stream hears its script.
  stream(*recognizer.manager, recognizer.audio());
  const std::string text = recognizer.manager->finish();
  // Counts the letter t in the text and expects exactly 188, one for each scripted token. A stream
  // that decoded more or fewer would do a different amount of work from its floor, so the
  // benchmark stops instead of reporting a ratio.
  if (std::count(text.begin(), text.end(), 't') != static_cast<long>(tokenBlocks)) {
    throw std::runtime_error("the scripted stream decoded otherwise: " + text.substr(0, 80));
  }
  recognizer.floor();
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::milli> streamed{0}, floor{0};
  double forwardMs = 0;
  bool streamFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto started = Clock::now();
      // Picks which side runs in this turn. With streamFirst true, turn 0 is the stream and turn 1
      // the floor; with it false, the order is reversed. Either way both run once per iteration,
      // which the shared divisor below relies on.
      if (streamFirst == (turn == 0)) {
        // The counter belongs to the calling thread and is used as a difference, so both readings
        // must be taken on the thread that runs the stream.
        const auto forwardBefore = platform::ml::MLModel::forwardNanosecondsOnThisThread();
        stream(*recognizer.manager, recognizer.audio());
        if (recognizer.windows > 0) recognizer.manager->finish();
        streamed += Clock::now() - started;
        forwardMs += static_cast<double>(platform::ml::MLModel::forwardNanosecondsOnThisThread() - forwardBefore) / 1e6;
      } else {
        recognizer.floor();
        floor += Clock::now() - started;
      }
    }
    // Swapping the order each iteration keeps either side from always gaining or losing by
    // following the other.
    streamFirst = !streamFirst;
  }
  const double runs = static_cast<double>(state.iterations());
  // Total milliseconds over passes over audio length: 2,400 ms in 4 iterations is 2400 / 4 / 60 =
  // 10 ms per audio second.
  const double streamPerSecond = streamed.count() / runs / audioSeconds;
  const double floorPerSecond = floor.count() / runs / audioSeconds;
  state.counters["stream_ms_per_audio_s"] = streamPerSecond;
  state.counters["outside_ms_per_audio_s"] = (streamed.count() - forwardMs) / runs / audioSeconds;
  state.counters["floor_ms_per_audio_s"] = floorPerSecond;
  state.counters["ratio"] = streamPerSecond / floorPerSecond;
  // Plain totals suffice, since passes and audio length would cancel. With 2,400 ms streamed,
  // 1,800 ms of it in the models and a floor of 1,200 ms, this is 600 / 1200 = 0.5, while ratio is
  // 2.
  state.counters["outside_ratio"] = (streamed.count() - forwardMs) / floor.count();
  if (recognizer.windows > 0) {
    const double windows = static_cast<double>(recognizer.windows);
    state.counters["outside_ms_per_window"] = (streamed.count() - forwardMs) / runs / windows;
    state.counters["floor_ms_per_window"] = floor.count() / runs / windows;
  }
}

void EouStream60s(benchmark::State& state) {
  // The library calls this function several times, to settle the iteration count and for the
  // repetitions. The static makes writing and loading the models happen once, though the warm-up
  // in run() is repeated on every call.
  static Recognizer recognizer = eouRecognizer(folder() / "eou");
  run(state, recognizer);
}

void NemotronStream60s(benchmark::State& state) {
  static Recognizer recognizer = nemotronRecognizer(folder() / "nemotron");
  run(state, recognizer);
}

void UnifiedStream60s(benchmark::State& state) {
  static Recognizer recognizer = unifiedRecognizer(folder() / "unified");
  run(state, recognizer);
}

// The time the library prints for an iteration covers the stream and the floor together, so the
// counters are the figures to read.
BENCHMARK(EouStream60s)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Apply(benchsupport::withSpread);
BENCHMARK(NemotronStream60s)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Apply(benchsupport::withSpread);
BENCHMARK(UnifiedStream60s)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Apply(benchsupport::withSpread);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // If a filter left no benchmark to run, this call creates the folder just to delete it. The
  // error_code overload keeps a failed removal from throwing, and the exit code stays 0.
  fs::remove_all(folder(), ignored);
  return 0;
}
