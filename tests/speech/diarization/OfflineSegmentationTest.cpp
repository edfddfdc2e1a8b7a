// Windowed segmentation over forged models: tone-driven speakers, window filling and batching
// checked frame by frame with a model that reads its class from the audio, the powerset, the
// log-softmax against SciPy, the chunk handler, cancellation and unusual outputs.
#include "speech/diarization/OfflineSegmentationProcessor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "tests/speech/diarization/OfflineTestSupport.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::diarization;
using platform::ml::MLModel;
using testsupport::thrownBy;
using Weights = std::vector<float>;

// One analysis window: 160000 samples, which is 10 s at 16 kHz.
constexpr std::int64_t W = testsupport::diarizationWindowSamples;
// The default step between windows: a fifth of a window, or 2 s.
constexpr std::int64_t S = 32000;

// Builds each distinct model once and shares it between tests, as writing and loading one is
// repeated work. The directory is declared before the map, so at exit the models are released
// before their files go.
std::shared_ptr<MLModel> segmentationModel(const testsupport::SegmentationForgeOptions& options) {
  static testsupport::TempDir root("offline-segmentation-models");
  static std::map<std::string, std::shared_ptr<MLModel>> models;
  // The key must name every option that the tests vary. An option added to the forge but not to
  // this key would hand a test a model built with other settings.
  const std::string key = std::to_string(options.classes) + (options.scripted ? "s" : "") + (options.null ? "n" : "") +
                          (options.twoDimensional ? "2" : "") + options.outputName;
  auto found = models.find(key);
  if (found == models.end()) {
    found = models.emplace(key, MLModel::load(testsupport::writeOfflineSegmentationModel(root / key, options))).first;
  }
  return found->second;
}

std::shared_ptr<MLModel> toneModel() { return segmentationModel({}); }

std::shared_ptr<MLModel> scriptedModel() {
  testsupport::SegmentationForgeOptions options;
  options.scripted = true;
  // One class more than the eight powerset entries, so the handling of surplus classes is
  // exercised as well.
  options.classes = 9;
  return segmentationModel(options);
}

Weights weightsAt(const SegmentationOutput& output, std::size_t chunk, double seconds) {
  // Takes a time in the whole recording and turns it into a frame of the given window. For window
  // 5 at 11.0 s that is (11 - 10) * 16000 / 270 = 59.26, so frame 59. The time must not lie before
  // the start of the window, because a negative value cannot be converted to size_t.
  const auto frame = static_cast<std::size_t>((seconds - output.chunkOffsets[chunk]) * 16000.0 /
                                              static_cast<double>(testsupport::segmentationHop));
  return output.speakerWeights[chunk].row(static_cast<std::int64_t>(frame));
}

TEST(OfflineSegmentationTest, TonesBecomeLocalSpeakersWindowByWindow) {
  const auto audio = testsupport::toneAudio(20.0, {{0.0, 6.0, 300.0}, {8.0, 14.0, 1200.0}, {10.0, 12.0, 300.0}});
  const ArrayAudioSampleSource source(audio);
  const auto output = OfflineSegmentationProcessor().process(source, *toneModel(), OfflineDiarizerConfig::defaultConfig);
  ASSERT_EQ(output.numChunks, 10);
  // Windows start for as long as any audio is left, so the last one begins at 18 s with 2 s of
  // sound and 8 s of padding.
  EXPECT_EQ(output.chunkOffsets, (std::vector<double>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
  EXPECT_EQ(output.numFrames, 589);
  EXPECT_EQ(output.numSpeakers, 3);
  // The window length divided by the frame count, about 0.01698 s. This is slightly more than the
  // model's hop of 270 samples, 0.01688 s.
  EXPECT_DOUBLE_EQ(output.frameDuration, 10.0 / 589.0);
  ASSERT_EQ(output.logProbs.size(), 10u);
  ASSERT_EQ(output.logProbs[0].size(), 589u);
  ASSERT_EQ(output.logProbs[0][0].size(), 7u);
  ASSERT_EQ(output.speakerWeights[9].size(), 589u);

  EXPECT_EQ(weightsAt(output, 0, 1.0), (Weights{1, 0, 0}));   // 300 Hz: local speaker 0
  EXPECT_EQ(weightsAt(output, 0, 7.0), (Weights{0, 0, 0}));   // silence
  EXPECT_EQ(weightsAt(output, 0, 9.0), (Weights{0, 1, 0}));   // 1200 Hz: local speaker 1
  EXPECT_EQ(weightsAt(output, 5, 11.0), (Weights{1, 1, 0}));  // both tones: class 4
  EXPECT_EQ(weightsAt(output, 5, 13.0), (Weights{0, 1, 0}));
  EXPECT_EQ(weightsAt(output, 9, 25.0), (Weights{0, 0, 0}));  // past the end of the audio: zeros
  for (std::int64_t f = 0; f < output.logProbs[3].size(); ++f) {
    // The exponentials of one frame must sum to 1, which holds only if the softmax ran over the
    // classes of that frame.
    double sum = 0;
    for (float value : output.logProbs[3][f]) sum += std::exp(static_cast<double>(value));
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
}

TEST(OfflineSegmentationTest, LogSoftmaxAgreesWithScipy) {
  const auto audio = testsupport::toneAudio(10.0, {{0.0, 3.0, 300.0, 0.04F}, {2.0, 7.0, 1200.0, 0.07F}});
  const ArrayAudioSampleSource source(audio);
  const auto output = OfflineSegmentationProcessor().process(source, *toneModel(), OfflineDiarizerConfig::defaultConfig);

  // The model's raw scores of the first window, sent to the reference as they are.
  auto input = platform::ml::MLMultiArray::make({1, 1, W}, platform::ml::MLMultiArrayDataType::float32);
  // Ten seconds of audio are exactly W samples, so the copy fills the input to its end. Longer
  // audio would run past it.
  std::copy(audio.begin(), audio.end(), input->data<float>());
  const auto scores = toneModel()->prediction(ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue(input)}}))
                          .multiArray("segments");
  nlohmann::json frames = nlohmann::json::array();
  for (std::int64_t f = 0; f < 589; ++f) {
    nlohmann::json row = nlohmann::json::array();
    for (std::int64_t c = 0; c < 7; ++c) row.push_back((*scores)[f * 7 + c]);
    frames.push_back(row);
  }
  // The reference returns two blocks of 589 * 7 values, first the log-probabilities and then the
  // probabilities. The second block is therefore read from offset 589 * 7 below.
  const auto expected = offlinetest::reference("logsoftmax", nlohmann::json{{"frames", frames}}.dump());
  ASSERT_EQ(expected.size(), 2u * 589 * 7);
  for (std::size_t f = 0; f < 589; ++f) {
    for (std::size_t c = 0; c < 7; ++c) {
      const float logProbability = output.logProbs[0][f][c];
      EXPECT_NEAR(logProbability, expected[f * 7 + c], 2e-5) << f << "," << c;
      EXPECT_NEAR(std::exp(logProbability), expected[589 * 7 + f * 7 + c], 2e-6) << f << "," << c;
    }
  }
}

// Audio whose every sample names a class (0 to 8) that the scripted model reads back at the start
// of each frame: the decoded classes show which samples every window held.
std::vector<float> classScript(std::int64_t count) {
  std::vector<float> samples(static_cast<std::size_t>(count));
  // The i / 1000 term is what makes frames differ. The hop of 270 is a multiple of 9, so i * 7
  // alone would give the same class at every frame start of a window. For example, sample 0 holds
  // 0, and sample 1000 holds 7001 % 9 = 8.
  for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>((i * 7 + i / 1000) % 9);
  return samples;
}

struct WindowCase {
  const char* name;
  std::int64_t samples;
  std::int64_t batchSize;
  // The step as a fraction of the window: 0.2 gives 32000 samples, and 1.0 puts the windows end to
  // end.
  double stepRatio;
};

TEST(OfflineSegmentationTest, EveryWindowHoldsItsSamplesWhateverTheBatchingAndStep) {
  // The lengths sit at the edges of the window count. 32 * S + 1 samples need a 33rd window for
  // the single last sample, and 23 * S + 17 give 24 windows in batches of 5, 5, 5, 5 and 4.
  // Exactly one window of audio still gives five windows, because a new one starts every 2 s.
  const std::vector<WindowCase> cases = {
      {"33 windows, batches of 32 and 1", 32 * S + 1, 32, 0.2},
      {"batches of 5 with a short last one", 23 * S + 17, 5, 0.2},
      {"one window per batch", 7 * S, 1, 0.2},
      {"windows that do not overlap", 3 * W + 5, 32, 1.0},
      {"one sample", 1, 32, 0.2},
      {"exactly one window of audio", W, 32, 0.2},
  };
  const auto& powerset = OfflineSegmentationProcessor::powerset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineDiarizerConfig config;
    config.segmentation.batchSize = c.batchSize;
    config.segmentation.stepRatio = c.stepRatio;
    const std::int64_t step = config.samplesPerStep();
    const auto audio = classScript(c.samples);
    const ArrayAudioSampleSource source(audio);
    std::vector<std::int64_t> handed;
    const auto output = OfflineSegmentationProcessor().process(source, *scriptedModel(), config,
                                                               [&](const SegmentationChunk& chunk) {
                                                                 handed.push_back(chunk.chunkIndex);
                                                                 return SegmentationChunkContinuation::proceed;
                                                               });
    // The division rounded up: a started step of audio is enough for a window of its own.
    const std::int64_t windows = (c.samples + step - 1) / step;
    ASSERT_EQ(output.numChunks, windows);
    ASSERT_EQ(static_cast<std::int64_t>(handed.size()), windows);
    for (std::int64_t k = 0; k < windows; ++k) {
      // Chunks reach the handler once each and in order, across batch borders too.
      EXPECT_EQ(handed[static_cast<std::size_t>(k)], k);
      EXPECT_DOUBLE_EQ(output.chunkOffsets[static_cast<std::size_t>(k)], static_cast<double>(k * step) / 16000.0);
      for (std::int64_t f = 0; f < 589; ++f) {
        const std::int64_t sample = k * step + f * testsupport::segmentationHop;
        // Past the end of the audio the window holds zeros, which the model reads as class 0, so
        // no speaker is expected there.
        const int expectedClass = sample < c.samples ? static_cast<int>(audio[static_cast<std::size_t>(sample)]) : 0;
        Weights expected(3, 0.0F);
        // Class 8 has no entry of its own and is decoded as the last one, index 7.
        for (int speaker : powerset[static_cast<std::size_t>(std::min(expectedClass, 7))]) {
          expected[static_cast<std::size_t>(speaker)] = 1.0F;
        }
        // Fatal, so that a shifted window stops at its first wrong frame instead of reporting
        // hundreds of them.
        ASSERT_EQ(output.speakerWeights[static_cast<std::size_t>(k)].row(f), expected)
            << "window " << k << " frame " << f;
      }
    }
  }
}

TEST(OfflineSegmentationTest, ThirtyThreeWindowsRunTheShortLastBatchInTheFullBatchBuffer) {
  // A fixed seed keeps the audio the same in every run. Random samples make each window distinct,
  // so a row holding the wrong window cannot pass.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> sample(-1.0F, 1.0F);
  std::vector<float> audio(static_cast<std::size_t>(32 * S + 1));
  for (float& s : audio) s = sample(random);
  const ArrayAudioSampleSource source(audio);
  const OfflineSegmentationProcessor processor;
  const auto output = processor.process(source, *toneModel(), OfflineDiarizerConfig::defaultConfig);
  ASSERT_EQ(output.numChunks, 33);

  // The pool holds the 32-window batch's input. The 1-window batch (window 32: one sample, then
  // zeros) ran in its first row, so rows 1 to 31 still hold windows 1 to 31, unchanged.
  const auto big = processor.memoryOptimizer().getPooledBuffer("offline_segmentation_audio_32_160000", {32, 1, W},
                                                               platform::ml::MLMultiArrayDataType::float32);
  // These windows lie wholly inside the audio: window 26 ends at sample 26 * 32000 + 160000 =
  // 992000 of 1024001. They can be compared in full, without padding.
  for (std::int64_t row : {1, 17, 26}) {
    // Rows are found through the stride and not through W, so the check still holds if the rows of
    // the buffer are padded.
    const float* window = big->data<float>() + row * big->strides()[0];
    EXPECT_TRUE(std::equal(window, window + W, audio.begin() + row * S)) << row;
  }
  const float* last = big->data<float>() + 31 * big->strides()[0];  // 32000 samples of audio, then zeros
  // Window 31 starts at sample 992000, which leaves S + 1 samples of audio to compare before the
  // zeros begin.
  EXPECT_TRUE(std::equal(last, last + S + 1, audio.begin() + 31 * S));
  EXPECT_TRUE(std::all_of(last + S + 1, last + W, [](float v) { return v == 0.0F; }));
  const float* first = big->data<float>();
  EXPECT_EQ(first[0], audio[static_cast<std::size_t>(32 * S)]);
  // This row held window 0 in the first batch. If the rest of it were not cleared, the model would
  // hear old audio behind the one new sample.
  EXPECT_TRUE(std::all_of(first + 1, first + W, [](float v) { return v == 0.0F; }));
  // The short batch's scores are window 32's own: the same as segmenting that window alone.
  const ArrayAudioSampleSource lastWindow(std::vector<float>(audio.begin() + 32 * S, audio.end()));
  const auto alone = processor.process(lastWindow, *toneModel(), OfflineDiarizerConfig::defaultConfig);
  ASSERT_EQ(alone.numChunks, 1);
  // Compared without a tolerance, since both runs show the model the same single sample followed
  // by zeros.
  EXPECT_EQ(output.logProbs[32], alone.logProbs[0]);
  EXPECT_EQ(output.speakerWeights[32], alone.speakerWeights[0]);
}

TEST(OfflineSegmentationTest, NineClassesDecodeThroughTheEightEntryPowerset) {
  testsupport::RecordingLog log;
  // Frame f of the only window reads sample 270·f: classes 0 to 8 in turn.
  std::vector<float> audio(W, 0.0F);
  // The model looks only at the first sample of each frame, so nine samples are enough to script
  // nine frames. The rest of the window stays class 0.
  for (int f = 0; f < 9; ++f) audio[static_cast<std::size_t>(f * testsupport::segmentationHop)] = static_cast<float>(f);
  const ArrayAudioSampleSource source(audio);
  OfflineDiarizerConfig config;
  // Without overlap, W samples make one window instead of five.
  config.segmentation.stepRatio = 1.0;
  const auto output = OfflineSegmentationProcessor().process(source, *scriptedModel(), config);
  ASSERT_EQ(output.numChunks, 1);
  const std::vector<Weights> expected = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                         {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  for (std::size_t f = 0; f < expected.size(); ++f) {
    EXPECT_EQ(output.speakerWeights[0].row(static_cast<std::int64_t>(f)), expected[f]) << f;
  }
  // The log-probabilities keep all nine classes. The limit of eight applies when a class is turned
  // into speakers.
  EXPECT_EQ(output.logProbs[0][8].size(), 9u);
  EXPECT_TRUE(log.mentions("OfflineSegmentation", "Segmentation model returned 9 classes but only 8 powerset entries available"));
}

TEST(OfflineSegmentationTest, TiedScoresAreNonSpeech) {
  testsupport::SegmentationForgeOptions options;
  options.null = true;
  const ArrayAudioSampleSource source(testsupport::toneAudio(3.0, {{0.0, 3.0, 300.0}}));
  const auto output = OfflineSegmentationProcessor().process(source, *segmentationModel(options),
                                                             OfflineDiarizerConfig::defaultConfig);
  // Three seconds at a step of 2 s need two windows, the second starting at 2 s.
  ASSERT_EQ(output.numChunks, 2);
  // With all scores equal the first class wins. That is the empty set of speakers, so the weights
  // are zero throughout in spite of the tone.
  EXPECT_EQ(output.speakerWeights[1], FrameRows(589, 3));
  // Seven equal scores share the probability evenly, 1/7 each, so each logarithm is -log 7.
  EXPECT_FLOAT_EQ(output.logProbs[1][100][3], -std::log(7.0F));
}

TEST(OfflineSegmentationTest, OutputsAreFoundByNameOrAsTheOnlyArray) {
  for (const char* name : {"log_probs", "scores"}) {
    SCOPED_TRACE(name);
    testsupport::SegmentationForgeOptions options;
    options.outputName = name;
    const ArrayAudioSampleSource source(testsupport::toneAudio(2.0, {{0.0, 2.0, 1200.0}}));
    const auto output = OfflineSegmentationProcessor().process(source, *segmentationModel(options),
                                                               OfflineDiarizerConfig::defaultConfig);
    ASSERT_EQ(output.numChunks, 1);
    // Frame 10 starts at sample 2700, about 0.17 s, well inside the tone.
    EXPECT_EQ(output.speakerWeights[0].row(10), (Weights{0, 1, 0}));
  }
  // A two-dimensional [F, C] output is one window: of a batch of five only the first is decoded.
  testsupport::SegmentationForgeOptions flat;
  flat.twoDimensional = true;
  // Ten seconds make five windows, which fit in one default batch, so a single prediction covers
  // them all.
  const ArrayAudioSampleSource five(testsupport::toneAudio(10.0, {{0.0, 10.0, 300.0}}));
  const auto first = OfflineSegmentationProcessor().process(five, *segmentationModel(flat),
                                                            OfflineDiarizerConfig::defaultConfig);
  // The chunk count follows what the model returned and not the number of windows sent in, and the
  // offsets are shortened to match.
  ASSERT_EQ(first.numChunks, 1);
  EXPECT_EQ(first.chunkOffsets, std::vector<double>{0.0});
  EXPECT_EQ(first.speakerWeights[0].row(10), (Weights{1, 0, 0}));

  testsupport::TempDir dir;
  // A model whose output has an extra axis of length 1. No layout is guessed for it: processing
  // fails, and the message shows the shape, beginning with the batch of five windows.
  const auto rankFour = MLModel::load(testsupport::ModelForge(R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    return {"segments": torch.zeros([audio.shape[0], 1, 589, 7])}
)")
                                           .rangedInput("audio", platform::ml::MLMultiArrayDataType::float32, {1, 1, W},
                                                        {{1, 32}, {1, 1}, {W, W}})
                                           .output("segments", platform::ml::MLMultiArrayDataType::float32, {1, 1, 589, 7})
                                           .write(dir / "RankFour.mlmodelc"));
  auto error = thrownBy<OfflineDiarizationError>(
      [&] { OfflineSegmentationProcessor().process(five, *rankFour, OfflineDiarizerConfig::defaultConfig); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()), "Processing failed: Unexpected segmentation output shape [5, 1, 589, 7]");
}

TEST(OfflineSegmentationTest, HandlerStopCancellationAndEmptyInput) {
  const ArrayAudioSampleSource source(testsupport::toneAudio(12.0, {{0.0, 12.0, 300.0}}));
  std::size_t calls = 0;
  const auto output = OfflineSegmentationProcessor().process(source, *toneModel(), OfflineDiarizerConfig::defaultConfig,
                                                             [&](const SegmentationChunk&) {
                                                               ++calls;
                                                               return SegmentationChunkContinuation::stop;
                                                             });
  // Stopping ends the calls to the handler but not the segmentation: all six windows are still in
  // the result.
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(output.numChunks, 6);

  // Cancelled while the first batch is decoded: every chunk of that batch is handed on first.
  OfflineDiarizerConfig small;
  small.segmentation.batchSize = 4;
  std::stop_source stop;
  std::vector<std::int64_t> handed;
  EXPECT_THROW(OfflineSegmentationProcessor().process(source, *toneModel(), small,
                                                      [&](const SegmentationChunk& chunk) {
                                                        handed.push_back(chunk.chunkIndex);
                                                        // Asked for at every chunk, but first at chunk 0.
                                                        // That chunks 1 to 3 still arrive shows that the
                                                        // token is not checked between the chunks of a
                                                        // batch.
                                                        stop.request_stop();
                                                        return SegmentationChunkContinuation::proceed;
                                                      },
                                                      stop.get_token()),
               platform::CancellationError);
  // The last two windows would form a second batch, which is never handed on.
  EXPECT_EQ(handed, (std::vector<std::int64_t>{0, 1, 2, 3}));
  // The token is already stopped here, and no handler is given, so cancellation must be noticed
  // without one.
  EXPECT_THROW(OfflineSegmentationProcessor().process(source, *toneModel(), small, {}, stop.get_token()),
               platform::CancellationError);

  const ArrayAudioSampleSource empty(std::vector<float>{});
  auto none = thrownBy<OfflineDiarizationError>(
      [&] { OfflineSegmentationProcessor().process(empty, *toneModel(), OfflineDiarizerConfig::defaultConfig); });
  ASSERT_TRUE(none);
  // Empty audio has an error kind of its own, so callers can tell it from a processing failure.
  EXPECT_EQ(none->kind(), OfflineDiarizationErrorKind::noSpeechDetected);
  OfflineDiarizerConfig noBatch;
  // The audio is fine here, but a batch size of zero leaves no windows to run. That is reported as
  // a processing failure and not as missing speech.
  noBatch.segmentation.batchSize = 0;
  auto noWindows = thrownBy<OfflineDiarizationError>(
      [&] { OfflineSegmentationProcessor().process(source, *toneModel(), noBatch); });
  ASSERT_TRUE(noWindows);
  EXPECT_EQ(std::string(noWindows->what()), "Processing failed: Segmentation produced no analysis windows");
}

}  // namespace
