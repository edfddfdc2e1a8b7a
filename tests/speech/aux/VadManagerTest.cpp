/*
 * Tests the voice detector from raw samples to speech segments, using forged models whose outputs
 * can be worked out by hand: the probability is the loudness of the chunk times a gain, and the
 * hidden state goes up by one per call. Audio is cut into 4096-sample chunks, each run with the
 * state and the 64 context samples left by the chunk before it. The resulting probabilities become
 * segments in one go or start and end events chunk by chunk, where the caller must pass the
 * returned state back in. Further tests cover renamed, missing and short outputs, the download and
 * real recordings.
 */
#include "speech/aux/VadManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/Repo.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::aux;
using testsupport::thrownBy;
using testsupport::VadForgeOptions;
namespace fs = std::filesystem;

// The path is the same on each call, so a second model in one directory takes the place of the
// first. Tests that forge another model work with the newest one from then on.
std::shared_ptr<platform::ml::MLModel> forgedModel(const testsupport::TempDir& dir, const VadForgeOptions& options = {}) {
  return platform::ml::MLModel::load(testsupport::writeVadModel(dir / "vad.mlmodelc", options));
}

// Constant-amplitude runs: the forged model answers a run of amplitude a with probability a.
std::vector<float> runs(std::initializer_list<std::pair<std::size_t, float>> parts) {
  // For example, {{64, 0.0F}, {64, 0.5F}} gives 128 samples, the first half silent.
  std::vector<float> samples;
  for (const auto& [count, amplitude] : parts) samples.insert(samples.end(), count, amplitude);
  return samples;
}

class VadManagerTest : public ::testing::Test {
 protected:
  // Must be declared before the manager: members are initialised in order, and the manager's model
  // is written into this directory.
  testsupport::TempDir dir;
  VadManager manager{VadConfig::defaultConfig(), forgedModel(dir)};
};

TEST_F(VadManagerTest, ProcessesAudioInChunksCarryingTheState) {
  // 4096 samples of 0.5, 4096 of 0.25, 1808 of 0.125 (padded with its last sample).
  const std::vector<float> samples = runs({{4096, 0.5F}, {4096, 0.25F}, {1808, 0.125F}});
  const std::vector<VadResult> results = manager.processAudioSamples(samples);
  // 10000 samples make two full chunks and a third with 1808 samples, which still gets a result of
  // its own.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FLOAT_EQ(results[0].probability, 0.5F);
  EXPECT_FLOAT_EQ(results[1].probability, 0.25F);
  // Padding with zeros would lower the loudness of the last chunk; repeating its last sample keeps
  // it at exactly 0.125.
  EXPECT_FLOAT_EQ(results[2].probability, 0.125F);
  for (std::size_t k = 0; k < 3; ++k) {
    // The forged model adds one to the hidden state per call, so the values 1, 2 and 3 prove that
    // each chunk received the state of the one before.
    EXPECT_EQ(results[k].outputState.hiddenState, std::vector<float>(128, static_cast<float>(k + 1)));
    // The loudest chunk, 0.5, is still below the default threshold.
    EXPECT_FALSE(results[k].isVoiceActive);
    EXPECT_GE(results[k].processingTime, 0.0);
  }
  // Cell state adds the model's first 128 input samples: 64 context samples, then 64 new ones.
  std::vector<float> cell = runs({{64, 0.0F}, {64, 0.5F}});
  EXPECT_EQ(results[0].outputState.cellState, cell);
  // The sums build on the first chunk: 0 + 0.5 for the context half, and 0.5 + 0.25 for the new
  // samples.
  cell = runs({{64, 0.5F}, {64, 0.75F}});  // context = last 64 of the first chunk
  EXPECT_EQ(results[1].outputState.cellState, cell);
  EXPECT_EQ(results[2].outputState.context, std::vector<float>(64, 0.125F));

  // Every call starts from the zero state.
  const std::vector<VadResult> again = manager.process(std::span<const float>(samples));
  ASSERT_EQ(again.size(), 3u);
  // The hidden state would be 4 here if the manager kept anything from the previous call.
  EXPECT_EQ(again[0].outputState, results[0].outputState);
  EXPECT_TRUE(manager.processAudioSamples({}).empty());
}

TEST_F(VadManagerTest, ChunksAreCutOrExtendedToOneModelWindow) {
  std::vector<float> ramp(5000);
  // Dividing by a power of two keeps every ramp value exact in a float, so vectors can be compared
  // for equality and each position has its own value.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 8192.0F;
  const VadResult result = manager.processChunk(ramp);
  // The context is the last 64 samples of the window, 4032 to 4095. The 904 samples beyond the
  // window leave no trace.
  EXPECT_EQ(result.outputState.context, std::vector<float>(ramp.begin() + 4032, ramp.begin() + 4096));

  // Ten samples are extended to the full window with the last one repeated, so the loudness
  // remains 0.5.
  EXPECT_FLOAT_EQ(manager.processChunk(std::vector<float>(10, 0.5F)).probability, 0.5F);
  // An empty chunk has no last sample to repeat and is treated as silence.
  const VadResult empty = manager.processChunk({});
  EXPECT_FLOAT_EQ(empty.probability, 0.0F);
  EXPECT_EQ(empty.outputState.context, std::vector<float>(64, 0.0F));

  // A given state reaches the model: the hidden state counts on from it.
  VadState state = VadState::initial();
  state.hiddenState.assign(128, 41.0F);
  EXPECT_EQ(manager.processChunk(ramp, state).outputState.hiddenState, std::vector<float>(128, 42.0F));
}

TEST_F(VadManagerTest, ProbabilityEqualToTheThresholdIsVoiceActive) {
  VadConfig config;
  // 0.5 is exact in a float, so the comparison really meets the equal case.
  config.defaultThreshold = 0.5F;
  VadManager halfway(config, forgedModel(dir));
  EXPECT_TRUE(halfway.processChunk(std::vector<float>(4096, 0.5F)).isVoiceActive);
  EXPECT_FALSE(halfway.processChunk(std::vector<float>(4096, 0.25F)).isVoiceActive);
  EXPECT_TRUE(halfway.isAvailable());
  EXPECT_FLOAT_EQ(halfway.currentConfig().defaultThreshold, 0.5F);
}

TEST_F(VadManagerTest, SegmentsAndStreamsTheModelsProbabilities) {
  // Chunks: silence, three of speech (0.9), five of silence: one segment (2496, 17984). The stream
  // reports the start with the fourth chunk's pause closing at the eighth.
  const std::vector<float> audio = runs({{4096, 0.0F}, {3 * 4096, 0.9F}, {5 * 4096, 0.0F}});
  const std::vector<VadSegment> segments = manager.segmentSpeech(audio);
  ASSERT_EQ(segments.size(), 1u);
  // Speech begins at sample 4096 and ends at 16384; the padding of 1600 samples on each side gives
  // 2496 and 17984.
  EXPECT_EQ(segments[0].startSample(16000), 2496);
  EXPECT_EQ(segments[0].endSample(16000), 17984);
  const auto pieces = manager.segmentSpeechAudio(audio);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], std::vector<float>(audio.begin() + 2496, audio.begin() + 17984));

  // The stream state belongs to the caller, and the manager gets it anew with each chunk.
  VadStreamState state = VadManager::makeStreamState();
  std::vector<VadStreamEvent> events;
  // The audio is exactly nine chunks long, so the fixed subspan length never runs past the end.
  for (std::size_t start = 0; start < audio.size(); start += 4096) {
    const VadStreamResult step =
        manager.processStreamingChunk(std::span(audio).subspan(start, 4096), state, {}, true, 2);
    if (step.event) events.push_back(*step.event);
    // Taken over on quiet steps too, since the position, an open pause and the model state move on
    // without an event.
    state = step.state;
  }
  // Times are rounded to the two decimals asked for: 2496 / 16000 = 0.156 becomes 0.16, and 17984
  // / 16000 = 1.124 becomes 1.12.
  EXPECT_EQ(events, (std::vector<VadStreamEvent>{{VadStreamEvent::Kind::speechStart, 2496, 0.16},
                                                 {VadStreamEvent::Kind::speechEnd, 17984, 1.12}}));
  // Nine chunks, each counted once by the model.
  EXPECT_EQ(state.modelState.hiddenState, std::vector<float>(128, 9.0F));
}

TEST_F(VadManagerTest, OutputsAreFoundByPartOfTheirName) {
  VadForgeOptions renamed;
  // The three names carry a prefix, a suffix and mixed capitals, as converted models may, so a
  // search for one exact name would not find them.
  renamed.probabilityName = "Model/VAD_Output_0";
  renamed.hiddenName = "model/New_Hidden_State_0";
  renamed.cellName = "model/new_cell_state:0";
  VadManager other(VadConfig::defaultConfig(), forgedModel(dir, renamed));
  EXPECT_FLOAT_EQ(other.processChunk(std::vector<float>(4096, 0.9F)).probability, 0.9F);
}

TEST_F(VadManagerTest, ModelFailuresAreProcessingErrors) {
  VadForgeOptions noProbability;
  // "score" has nothing in common with the name searched for, so the probability counts as
  // missing.
  noProbability.probabilityName = "score";
  VadManager broken(VadConfig::defaultConfig(), forgedModel(dir, noProbability));
  const auto missing = thrownBy<VadError>([&] { broken.processChunk(std::vector<float>(4096, 0.5F)); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), VadErrorKind::modelProcessingFailed);
  EXPECT_STREQ(missing->what(), "Model processing failed: No VAD output");

  // A model whose state outputs are shorter than the state is refused, not read past its end.
  VadForgeOptions shortState;
  // Half of the 128 values the state needs; the length has to be checked before the values are
  // copied.
  shortState.stateValues = 64;
  VadManager truncated(VadConfig::defaultConfig(), forgedModel(dir, shortState));
  const auto cut = thrownBy<VadError>([&] { truncated.processChunk(std::vector<float>(4096, 0.5F)); });
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->kind(), VadErrorKind::modelProcessingFailed);
  EXPECT_STREQ(cut->what(), "Model processing failed: New hidden state output has 64 values, expected at least 128");

  // Construction succeeds without a model, and the first use reports the error.
  VadManager noModel(VadConfig::defaultConfig(), nullptr);
  EXPECT_FALSE(noModel.isAvailable());
  const auto uninitialised = thrownBy<VadError>([&] { noModel.processChunk(std::vector<float>(4096, 0.5F)); });
  ASSERT_TRUE(uninitialised);
  EXPECT_EQ(uninitialised->kind(), VadErrorKind::notInitialized);
}

TEST(VadManagerLoadTest, DownloadsAndLoadsTheModelFromTheHub) {
  testsupport::FakeHub hub;
  testsupport::ScopedEnv env("REGISTRY_URL", hub.baseURL().c_str());
  testsupport::TempDir scratch;
  // Kept apart from the scratch directory where the model is forged, so a file found here can only
  // have come through the download.
  testsupport::TempDir base;
  const fs::path folder = testsupport::writeVadModel(scratch / "model.mlmodelc");
  const std::string remote = vocastrand::catalog::Repo(vocastrand::catalog::Repo::vad).remotePath();
  testsupport::publishModel(hub, remote, "silero-vad-unified-256ms-v6.2.1.mlmodelc", folder);
  VadManager loaded(VadConfig::defaultConfig(), base.path());
  EXPECT_TRUE(loaded.isAvailable());
  EXPECT_FLOAT_EQ(loaded.processChunk(std::vector<float>(4096, 0.5F)).probability, 0.5F);
  // Looks for a file inside the model folder, which shows that its contents arrived and not just
  // an empty directory.
  EXPECT_TRUE(fs::exists(base / "Models" / vocastrand::catalog::Repo(vocastrand::catalog::Repo::vad).folderName() /
                         "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "model.pt"));
}

}  // namespace

namespace {

// Recordings made by sox: the detector (forged: probability = 1.5 · RMS) finds each burst of tone
// within one 256-ms chunk plus the padding.
TEST(VadRecordingTest, FindsTheBurstsOfASoxRecording) {
  testsupport::TempDir dir;
  // 48 kHz stereo: 1.0 s silence, 0.8 s tone, 1.2 s silence, then 1.0 s tone, 1.0 s silence.
  const auto sox = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), "sox");
    const auto result = testsupport::runProcess(argv);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  };
  const std::string first = (dir / "first.wav").string();
  const std::string second = (dir / "second.wav").string();
  const std::string both = (dir / "bursts.wav").string();
  // The padding goes before and after the tone: 1.0 + 0.8 + 1.2 makes 3 seconds.
  sox({"-n", "-r", "48000", "-c", "2", first, "synth", "0.8", "sine", "440", "vol", "0.9", "pad", "1.0", "1.2"});
  sox({"-n", "-r", "48000", "-c", "2", second, "synth", "1.0", "sine", "300", "vol", "0.9", "pad", "0", "1.0"});
  // Given two inputs, sox joins them end to end. The second tone therefore starts at 3.0 s, and
  // the whole lasts 5 s.
  sox({first, second, both});

  VadForgeOptions options;
  // A sine with peak 0.9 has an RMS of about 0.64, too low for the default threshold; times 1.5 it
  // reaches about 0.95.
  options.gain = 1.5;
  VadManager manager(VadConfig::defaultConfig(), forgedModel(dir, options));
  const std::vector<VadResult> results = manager.process(fs::path(both));
  ASSERT_EQ(results.size(), 20u);  // 5 s at 16 kHz in 4096-sample chunks
  // The true length is passed because 20 chunks cover 81920 samples, 1920 more than were recorded.
  const std::vector<VadSegment> segments = manager.segmentSpeech(results, 80000);
  const std::vector<std::pair<double, double>> bursts{{1.0, 1.8}, {3.0, 4.0}};
  // Stops the test on a wrong count, since the loop below indexes both lists with the same number.
  ASSERT_EQ(segments.size(), bursts.size());
  // A burst's edge can fall anywhere in a 0.256 s chunk, and the padding moves it by another 0.1
  // s.
  const double tolerance = 0.256 + 0.1;
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    EXPECT_NEAR(segments[i].startTime, bursts[i].first, tolerance) << "burst " << i;
    EXPECT_NEAR(segments[i].endTime, bursts[i].second, tolerance) << "burst " << i;
  }
}

// The spoken recordings of alsa-utils (48 kHz mono) load, resample to 16 kHz and segment into
// speech inside the recording.
TEST(VadRecordingTest, SegmentsTheAlsaVoiceRecordings) {
  testsupport::TempDir dir;
  VadForgeOptions options;
  // Speech is much quieter than a full tone, so a larger gain lifts it over the threshold.
  options.gain = 10.0;
  VadManager manager(VadConfig::defaultConfig(), forgedModel(dir, options));
  VadSegmentationConfig config;
  // 4000 samples, slightly less than one chunk.
  config.minSilenceDuration = 0.25;
  for (const char* name : {"Front_Center", "Front_Left", "Front_Right", "Rear_Center", "Rear_Left", "Rear_Right",
                           "Side_Left", "Side_Right"}) {
    const fs::path file = fs::path("/usr/share/sounds/alsa") / (std::string(name) + ".wav");
    ASSERT_TRUE(fs::exists(file)) << file << " (alsa-utils)";
    const std::vector<float> samples = vocastrand::AudioConverter(16000.0).resampleAudioFile(file);
    const double seconds = static_cast<double>(samples.size()) / 16000.0;
    EXPECT_GT(seconds, 1.0) << name;
    EXPECT_LT(seconds, 2.5) << name;
    const std::vector<VadSegment> segments = manager.segmentSpeech(samples, config);
    ASSERT_FALSE(segments.empty()) << name;
    double speech = 0;
    for (const VadSegment& segment : segments) {
      EXPECT_GE(segment.startTime, 0.0) << name;
      EXPECT_LE(segment.endTime, seconds) << name;
      speech += segment.duration();
    }
    // At least one chunk's worth of speech must be found. The upper bound below also catches
    // overlapping segments, whose durations would add up to more than the recording.
    EXPECT_GE(speech, 0.256) << name;
    EXPECT_LE(speech, seconds) << name;
  }
}

}  // namespace
