#include "speech/aux/VadManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/Repo.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::aux;
using testsupport::thrownBy;
using testsupport::VadForgeOptions;
namespace fs = std::filesystem;

std::shared_ptr<platform::ml::MLModel> forgedModel(const testsupport::TempDir& dir, const VadForgeOptions& options = {}) {
  return platform::ml::MLModel::load(testsupport::writeVadModel(dir / "vad.mlmodelc", options));
}

// Constant-amplitude runs: the forged model answers a run of amplitude a with probability a.
std::vector<float> runs(std::initializer_list<std::pair<std::size_t, float>> parts) {
  std::vector<float> samples;
  for (const auto& [count, amplitude] : parts) samples.insert(samples.end(), count, amplitude);
  return samples;
}

class VadManagerTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  VadManager manager{VadConfig::defaultConfig(), forgedModel(dir)};
};

TEST_F(VadManagerTest, ProcessesAudioInChunksCarryingTheState) {
  // 4096 samples of 0.5, 4096 of 0.25, 1808 of 0.125 (padded with its last sample).
  const std::vector<float> samples = runs({{4096, 0.5F}, {4096, 0.25F}, {1808, 0.125F}});
  const std::vector<VadResult> results = manager.processAudioSamples(samples);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FLOAT_EQ(results[0].probability, 0.5F);
  EXPECT_FLOAT_EQ(results[1].probability, 0.25F);
  EXPECT_FLOAT_EQ(results[2].probability, 0.125F);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(results[k].outputState.hiddenState, std::vector<float>(128, static_cast<float>(k + 1)));
    EXPECT_FALSE(results[k].isVoiceActive);
    EXPECT_GE(results[k].processingTime, 0.0);
  }
  // Cell state adds the model's first 128 input samples: 64 context samples, then 64 new ones.
  std::vector<float> cell = runs({{64, 0.0F}, {64, 0.5F}});
  EXPECT_EQ(results[0].outputState.cellState, cell);
  cell = runs({{64, 0.5F}, {64, 0.75F}});  // context = last 64 of the first chunk
  EXPECT_EQ(results[1].outputState.cellState, cell);
  EXPECT_EQ(results[2].outputState.context, std::vector<float>(64, 0.125F));

  // Every call starts from the zero state.
  const std::vector<VadResult> again = manager.process(std::span<const float>(samples));
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].outputState, results[0].outputState);
  EXPECT_TRUE(manager.processAudioSamples({}).empty());
}

TEST_F(VadManagerTest, ChunksAreCutOrExtendedToOneModelWindow) {
  std::vector<float> ramp(5000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 8192.0F;
  const VadResult result = manager.processChunk(ramp);
  EXPECT_EQ(result.outputState.context, std::vector<float>(ramp.begin() + 4032, ramp.begin() + 4096));

  EXPECT_FLOAT_EQ(manager.processChunk(std::vector<float>(10, 0.5F)).probability, 0.5F);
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
  EXPECT_EQ(segments[0].startSample(16000), 2496);
  EXPECT_EQ(segments[0].endSample(16000), 17984);
  const auto pieces = manager.segmentSpeechAudio(audio);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], std::vector<float>(audio.begin() + 2496, audio.begin() + 17984));

  VadStreamState state = VadManager::makeStreamState();
  std::vector<VadStreamEvent> events;
  for (std::size_t start = 0; start < audio.size(); start += 4096) {
    const VadStreamResult step =
        manager.processStreamingChunk(std::span(audio).subspan(start, 4096), state, {}, true, 2);
    if (step.event) events.push_back(*step.event);
    state = step.state;
  }
  EXPECT_EQ(events, (std::vector<VadStreamEvent>{{VadStreamEvent::Kind::speechStart, 2496, 0.16},
                                                 {VadStreamEvent::Kind::speechEnd, 17984, 1.12}}));
  EXPECT_EQ(state.modelState.hiddenState, std::vector<float>(128, 9.0F));
}

TEST_F(VadManagerTest, OutputsAreFoundByPartOfTheirName) {
  VadForgeOptions renamed;
  renamed.probabilityName = "Model/VAD_Output_0";
  renamed.hiddenName = "model/New_Hidden_State_0";
  renamed.cellName = "model/new_cell_state:0";
  VadManager other(VadConfig::defaultConfig(), forgedModel(dir, renamed));
  EXPECT_FLOAT_EQ(other.processChunk(std::vector<float>(4096, 0.9F)).probability, 0.9F);
}

TEST_F(VadManagerTest, ModelFailuresAreProcessingErrors) {
  VadForgeOptions noProbability;
  noProbability.probabilityName = "score";
  VadManager broken(VadConfig::defaultConfig(), forgedModel(dir, noProbability));
  const auto missing = thrownBy<VadError>([&] { broken.processChunk(std::vector<float>(4096, 0.5F)); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), VadErrorKind::modelProcessingFailed);
  EXPECT_STREQ(missing->what(), "Model processing failed: No VAD output");

  // A model whose state outputs are shorter than the state is refused, not read past its end.
  VadForgeOptions shortState;
  shortState.stateValues = 64;
  VadManager truncated(VadConfig::defaultConfig(), forgedModel(dir, shortState));
  const auto cut = thrownBy<VadError>([&] { truncated.processChunk(std::vector<float>(4096, 0.5F)); });
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->kind(), VadErrorKind::modelProcessingFailed);
  EXPECT_STREQ(cut->what(), "Model processing failed: New hidden state output has 64 values, expected at least 128");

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
  testsupport::TempDir base;
  const fs::path folder = testsupport::writeVadModel(scratch / "model.mlmodelc");
  const std::string remote = vocastrand::catalog::Repo(vocastrand::catalog::Repo::vad).remotePath();
  for (const char* file : {"model.pt", "coremldata.bin"}) {
    hub.addFile(remote, std::string("silero-vad-unified-256ms-v6.2.1.mlmodelc/") + file,
                testsupport::readFile(folder / file));
  }
  VadManager loaded(VadConfig::defaultConfig(), base.path());
  EXPECT_TRUE(loaded.isAvailable());
  EXPECT_FLOAT_EQ(loaded.processChunk(std::vector<float>(4096, 0.5F)).probability, 0.5F);
  EXPECT_TRUE(fs::exists(base / "Models" / vocastrand::catalog::Repo(vocastrand::catalog::Repo::vad).folderName() /
                         "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "model.pt"));
}

}  // namespace
