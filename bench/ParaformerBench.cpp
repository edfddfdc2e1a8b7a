// 30 s of audio (500 feature frames, bucket 512) through the tiny forged Paraformer bundle, 125
// planned tokens of four frames each.
//
// ParaformerOutsideModels: the time a transcription spends outside the four models' `forward`
// (wall time less MLModel::forwardNanosecondsOnThisThread(): waveform scaling, the padded encoder
// input, checked outputs, encoder rows, integrate-and-fire, the decoder's inputs, argmax and text)
// beside the floor, bare TorchScript forwards of the same four models on the same inputs. The two
// alternate in one loop so machine noise hits both alike; medians are reported.
//
// ParaformerCifWithTimestamps: integrate-and-fire over the 500 encoder rows of 512 values with the
// energy-based placement of the 125 tokens over the 30 s, beside the numpy reference doing the
// same (tests/speech/asr/paraformer/paraformer-cif-peer.py, its own timing, median of its runs).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/common/OfflineFrontEnd.hpp"
#include "speech/asr/paraformer/ParaformerManager.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "tests/support/BareForward.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/OfflineAsrForge.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
using namespace vocastrand::asr::paraformer;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
namespace fs = std::filesystem;

// At 0.25 per frame, four frames add up to 1.0 for each token, so 125 tokens fill the 500 feature
// frames.
constexpr std::int64_t plannedTokens = 125;

// Setup shared by both benchmarks. Members are destroyed in reverse order, so folder, declared
// first, goes last, after the manager and the bare models that were loaded from it.
struct Fixture {
  testsupport::TempDir folder{"corvane-bench"};
  std::unique_ptr<ParaformerManager> manager;
  std::vector<float> audio;
  std::string expected;
  ParaformerEncoding encoding;
  std::vector<std::string> pieces;
  std::unique_ptr<testsupport::BareForward> barePreprocessor, bareEncoder, bareAlphas, bareDecoder;
  // Shares ownership of each array given to a bare model, so the memory stays valid for the later
  // run() calls whatever the model keeps of it.
  std::vector<MLMultiArrayPtr> bound;
};

// Returns the array it was given, so that the caller can pass the same one to the recognizer's own
// model as well.
MLMultiArrayPtr bindInput(Fixture& f, testsupport::BareForward& forward, const std::string& name, MLMultiArrayPtr array) {
  forward.bind(name, *array);
  f.bound.push_back(array);
  return array;
}

// The first caller pays for building everything and later callers get the same object. The static
// initializer of ready runs the lambda once and fills made in place, which is why made has to be
// declared before it.
Fixture& fixture() {
  static Fixture made;
  static const bool ready = [] {
    Fixture& f = made;
    const fs::path set = f.folder / "paraformer-large-zh";
    testsupport::writeParaformerSet(set);
    f.manager = std::make_unique<ParaformerManager>(ParaformerModels::load(set));
    const auto vocabulary = testsupport::paraformerForgePieces();
    std::vector<testsupport::ParaformerSpokenToken> tokens;
    for (std::int64_t i = 0; i < plannedTokens; ++i) {
      // Ids cycle through 9 to 63: token 0 gets 9, token 54 gets 63, token 55 gets 9 again, and
      // the last, token 124, gets 23.
      const std::int64_t id = 9 + i % 55;
      // A quarter has an exact binary representation, so four of them sum to exactly 1 and
      // rounding cannot shift a token to a neighbouring frame.
      tokens.push_back({id, {0.25F, 0.25F, 0.25F, 0.25F}});
      f.expected += vocabulary[static_cast<std::size_t>(id)];
      f.pieces.push_back(vocabulary[static_cast<std::size_t>(id)]);
    }
    f.audio = testsupport::offlineScriptedAudio(testsupport::paraformerFrames(tokens));
    // The encoder rows, alphas, frame count and bucket kept here feed the floor's inputs below and
    // the whole of the integrate-and-fire benchmark.
    f.encoding = f.manager->encode(f.audio);

    // The floor's inputs: what the recognizer hands each model.
    const auto& models = f.manager->models();
    f.barePreprocessor = std::make_unique<testsupport::BareForward>(set / "ParaformerPreprocessor.mlmodelc");
    auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(f.audio.size())}, MLMultiArrayDataType::float32);
    // Scales samples from the range of -1 to 1 up to the 16-bit range, still as floats: 0.5
    // becomes 16384.
    for (std::size_t i = 0; i < f.audio.size(); ++i) waveform->data<float>()[i] = f.audio[i] * 32768.0F;
    bindInput(f, *f.barePreprocessor, "waveform", waveform);
    // Each later model needs an earlier one's output, so the recognizer's preprocessor and encoder
    // run once here; the floor itself then never passes data from model to model.
    const auto features =
        models.preprocessor->prediction(ZeroCopyFeatureProvider({{"waveform", MLFeatureValue(waveform)}})).multiArray("features");
    f.bareEncoder = std::make_unique<testsupport::BareForward>(set / "ParaformerEncoder.mlmodelc");
    const auto speech = bindInput(f, *f.bareEncoder, "speech", OfflineFrontEnd::speechInput(*features, f.encoding.frames, f.encoding.bucket));
    const auto length = bindInput(f, *f.bareEncoder, "speech_lengths", OfflineFrontEnd::int32Scalar(static_cast<std::int32_t>(f.encoding.frames)));
    const auto encoded = models.encoder->prediction(
        ZeroCopyFeatureProvider({{"speech", MLFeatureValue(speech)}, {"speech_lengths", MLFeatureValue(length)}}));
    f.bareAlphas = std::make_unique<testsupport::BareForward>(set / "ParaformerCifAlphas.mlmodelc");
    bindInput(f, *f.bareAlphas, "enc_out", encoded.multiArray("enc_out"));
    f.bareDecoder = std::make_unique<testsupport::BareForward>(set / "ParaformerDecoder.mlmodelc");
    bindInput(f, *f.bareDecoder, "enc", f.encoding.encoderRows);
    bindInput(f, *f.bareDecoder, "elen", OfflineFrontEnd::int32Scalar(static_cast<std::int32_t>(f.encoding.frames)));
    const CifResult cif = ParaformerCif::integrateAndFireWithFireFrames(f.encoding.encoderRows->data<float>(),
                                                                        f.encoding.frames, 512, f.encoding.alphas);
    // Room for 128 rows of 512 floats, 65,536 values, of which the 125 tokens need 64,000. The
    // copy below relies on the embeddings fitting, so a plannedTokens above 128 needs a larger
    // array here.
    auto embeddings = MLMultiArray::make({1, 128, 512}, MLMultiArrayDataType::float32);
    std::memcpy(embeddings->data<float>(), cif.embeds.values.data(), cif.embeds.values.size() * sizeof(float));
    bindInput(f, *f.bareDecoder, "ac", embeddings);
    bindInput(f, *f.bareDecoder, "tn", OfflineFrontEnd::int32Scalar(static_cast<std::int32_t>(cif.embeds.count)));
    return true;
  }();
  (void)ready;
  return made;
}

// Each model runs on the inputs bound in the fixture, not on the previous model's output, so the
// time holds no conversion or copying between the stages.
void floorOnce(Fixture& f) {
  f.barePreprocessor->run();
  f.bareEncoder->run();
  f.bareAlphas->run();
  f.bareDecoder->run();
}

// Takes a copy because nth_element reorders it. The list must not be empty, and an even count
// gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

void ParaformerOutsideModels(benchmark::State& state) {
  Fixture& f = fixture();
  for (int warm = 0; warm < 5; ++warm) {  // let the graph executor settle first
    // Checking the text here, before timing starts, keeps the comparison out of the measured runs.
    if (f.manager->transcribe(f.audio) != f.expected) throw std::runtime_error("the utterance decoded otherwise");
    floorOnce(f);
  }
  using Clock = std::chrono::steady_clock;
  const auto micros = [](Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); };
  // The counter keeps growing over the thread's life, so only the difference between two readings
  // means anything.
  const auto forwardMicros = [] { return static_cast<double>(MLModel::forwardNanosecondsOnThisThread()) / 1000.0; };
  std::vector<double> wall, outside, floor;
  bool floorFirst = false;
  for (auto _ : state) {
    for (int part = 0; part < 2; ++part) {
      // With floorFirst false, part 0 transcribes and part 1 runs the floor; with it true the
      // order swaps. Either way each iteration adds one sample to both sides.
      const bool runFloor = (part == 0) == floorFirst;
      const double forwardBefore = forwardMicros();
      const auto started = Clock::now();
      if (runFloor) {
        floorOnce(f);
        floor.push_back(micros(Clock::now() - started));
      } else {
        benchmark::DoNotOptimize(f.manager->transcribe(f.audio));
        // The clock is read before the forward counter, so that reading the counter is not charged
        // to the transcription.
        const double elapsed = micros(Clock::now() - started);
        wall.push_back(elapsed);
        outside.push_back(elapsed - (forwardMicros() - forwardBefore));
      }
    }
    // Swapping the order each time keeps either side from always running on the caches the other
    // left behind.
    floorFirst = !floorFirst;
  }
  state.counters["wall_ms"] = median(wall) / 1000.0;
  state.counters["outside_ms"] = median(outside) / 1000.0;
  state.counters["bare_ms"] = median(floor) / 1000.0;
  // A ratio of the two medians, not a median of per-iteration ratios. The benchmark's own reported
  // time covers both parts of an iteration, so the counters are the figures to compare.
  state.counters["ratio"] = median(outside) / median(floor);
}

void ParaformerCifWithTimestamps(benchmark::State& state) {
  Fixture& f = fixture();
  const std::int64_t frames = f.encoding.frames;
  const float* rows = f.encoding.encoderRows->data<float>();
  // The numpy reference on the same rows, alphas, pieces and audio.
  nlohmann::json rowsJson = nlohmann::json::array();
  // One JSON array per frame, cut from the flat row-major buffer: frame 2 takes values 1024 to
  // 1535.
  for (std::int64_t i = 0; i < frames; ++i) rowsJson.push_back(std::vector<float>(rows + i * 512, rows + (i + 1) * 512));
  testsupport::ProcessOptions process;
  // Here pieces is the token count, not the strings that placeTokens receives below.
  process.standardInput = nlohmann::json({{"time", {{"rows", rowsJson}, {"alphas", f.encoding.alphas},
                                                    {"pieces", plannedTokens}, {"audio", f.audio}, {"repeat", 15}}}})
                              .dump();
  // Runs once, before the timed loop, so neither the process start nor the JSON work enters our
  // figures.
  const auto peer = testsupport::runProcess(
      {"/usr/bin/python3", (testsupport::sourceDir() / "tests/speech/asr/paraformer/paraformer-cif-peer.py").string()},
      process);
  if (peer.exitStatus != 0) throw std::runtime_error("the numpy reference failed: " + peer.standardError);
  const double numpyMs = median(nlohmann::json::parse(peer.standardOutput)["seconds"].get<std::vector<double>>()) * 1000.0;

  using Clock = std::chrono::steady_clock;
  const auto millis = [](Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); };
  std::vector<double> ours, cifOnly;
  for (auto _ : state) {
    const auto started = Clock::now();
    const CifResult cif = ParaformerCif::integrateAndFireWithFireFrames(rows, frames, 512, f.encoding.alphas);
    const auto fired = Clock::now();
    // Works from the alphas and the audio and takes nothing from cif, so the two steps are timed
    // back to back and fired marks the boundary between them.
    const auto tokens = ParaformerTimestamps::placeTokens(f.pieces, f.encoding.alphas, f.audio);
    ours.push_back(millis(Clock::now() - started));
    cifOnly.push_back(millis(fired - started));
    // Runs after both durations are stored, so the check costs ours_ms nothing while still making
    // use of both results.
    if (cif.embeds.count != plannedTokens || static_cast<std::int64_t>(tokens.size()) != plannedTokens) {
      throw std::runtime_error("integrate-and-fire found other tokens");
    }
  }
  state.counters["ours_ms"] = median(ours);
  state.counters["cif_ms"] = median(cifOnly);
  state.counters["numpy_ms"] = numpyMs;
  // Above 1 means ours is faster: 30 ms for numpy against 2 ms here gives 15.
  state.counters["speedup"] = numpyMs / median(ours);
}

BENCHMARK(ParaformerOutsideModels)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(ParaformerCifWithTimestamps)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
