/*
 * Runs voice activity detection over forged models, from raw samples to speech segments in
 * milliseconds. A preprocessor turns samples into `features`, a scorer turns those into silence
 * probabilities, one for each 160-sample frame, and detect turns the probabilities into segments.
 * Because the forged scorer answers with 1 minus the amplitude, a test chooses the probabilities
 * by choosing constant sample values. Model files have to be in the folder before the manager is
 * built from it.
 */
#include "speech/aux/FsmnVadManager.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "speech/asr/ASRError.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::aux;
using testsupport::FsmnForgeOptions;
using testsupport::thrownBy;
using vocastrand::asr::ASRError;
namespace fs = std::filesystem;

// A model folder with both models (the preprocessor and scorer of the forge).
fs::path writeModels(const testsupport::TempDir& dir, const FsmnForgeOptions& options = {}) {
  // The same options go to both writers, so the output name of one model can be changed while the
  // other still fits.
  testsupport::writeFsmnPreprocessor(dir / "FsmnVadPreprocessor.mlmodelc", options);
  testsupport::writeFsmnScorer(dir / "FsmnVad.mlmodelc", options);
  return dir.path();
}

// Samples whose 160-sample frames have the given constant amplitudes (silence = 1 − amplitude).
std::vector<float> framesOf(std::initializer_list<std::pair<std::size_t, float>> runs) {
  std::vector<float> samples;
  // Counts are in frames, so {50, 0.0F} adds 8000 samples, which is 500 ms.
  for (const auto& [count, amplitude] : runs) samples.insert(samples.end(), count * 160, amplitude);
  return samples;
}

class FsmnVadManagerTest : public ::testing::Test {
 protected:
  // Must be declared before manager, whose initializer writes the models into this folder.
  testsupport::TempDir dir;
  FsmnVadManager manager{FsmnVadModels::load(writeModels(dir))};
};

TEST_F(FsmnVadManagerTest, DetectsSpeechSegmentsInMilliseconds) {
  // 50 frames of silence, 150 of speech (silence probability 0.1), 150 of silence.
  const std::vector<float> audio = framesOf({{50, 0.0F}, {150, 0.9F}, {150, 0.0F}});
  // Speech fills 500 to 2000 ms. The segment starts 210 ms earlier and ends 130 ms later, because
  // opening looks back and closing waits for a run of silence.
  EXPECT_EQ(manager.detect(audio), (std::vector<FsmnVadSegment>{{290, 2130}}));
  EXPECT_TRUE(manager.detect(std::vector<float>{}).empty());
  EXPECT_TRUE(manager.detect(std::vector<float>(100, 0.9F)).empty());  // less than one frame
}

TEST_F(FsmnVadManagerTest, LongAudioRunsInOverlappingChunksWithoutGapOrRepeat) {
  // 3200 frames (more than one 488320-sample chunk), each with its own amplitude.
  constexpr std::size_t frameCount = 3200;
  std::vector<float> audio;
  std::vector<float> expected;
  for (std::size_t f = 0; f < frameCount; ++f) {
    // Amplitudes cycle through 1/64 to 61/64, so neighbouring frames differ by at least 1/64, far
    // more than the tolerance below. A frame lost, repeated or shifted where two chunks meet
    // therefore shows up as a wrong value.
    const float amplitude = static_cast<float>(f % 61 + 1) / 64.0F;
    audio.insert(audio.end(), 160, amplitude);
    expected.push_back(1.0F - amplitude);
  }
  const std::vector<float> silence = manager.silenceProbabilities(audio);
  // Has to stop the test on a mismatch, since the loop below indexes silence up to frameCount.
  ASSERT_EQ(silence.size(), frameCount);
  for (std::size_t f = 0; f < frameCount; ++f) ASSERT_NEAR(silence[f], expected[f], 1e-5) << "frame " << f;
}

TEST(FsmnVadModelsTest, LoadsPackagesWithoutKeepingTheirCompiledCopy) {
  testsupport::TempDir dir;
  testsupport::writeFsmnPreprocessor(dir / "FsmnVadPreprocessor.mlmodelc");
  testsupport::writeFsmnScorer(dir / "FsmnVad.mlpackage");
  // One model is compiled and the other a package; the folder counts as complete only when both
  // are compiled.
  EXPECT_FALSE(FsmnVadModels::modelsExist(dir.path()));
  FsmnVadManager manager(FsmnVadModels::load(dir.path()));
  // Speech from the first frame to the last gives one segment over the whole 300 frames, with its
  // start held at 0 and its end at the end of the audio.
  EXPECT_EQ(manager.detect(framesOf({{300, 0.9F}})), (std::vector<FsmnVadSegment>{{0, 3000}}));
  EXPECT_FALSE(fs::exists(dir / "FsmnVad.mlmodelc"));
  // The manager keeps working after the check that no compiled copy remains on disk.
  EXPECT_EQ(manager.silenceProbabilities(framesOf({{1, 0.25F}})).size(), 1u);
}

TEST(FsmnVadModelsTest, MissingModelsAndOutputsAreProcessingFailures) {
  testsupport::TempDir onlyPreprocessor;
  testsupport::writeFsmnPreprocessor(onlyPreprocessor / "FsmnVadPreprocessor.mlmodelc");
  auto missing = thrownBy<ASRError>([&] { FsmnVadModels::load(onlyPreprocessor.path()); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), vocastrand::asr::ASRErrorKind::processingFailed);
  EXPECT_STREQ(missing->what(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");

  // Ten whole frames, so detect has something to send through the models; less than one frame just
  // yields no segments.
  const std::vector<float> audio = framesOf({{10, 0.5F}});
  testsupport::TempDir noFeatures;
  // Options are positional: the preprocessor's output name, then the scorer's. Loading does not
  // check them, so the error comes from detect.
  FsmnVadManager withoutFeatures(FsmnVadModels::load(writeModels(noFeatures, {"frames", "scores"})));
  auto features = thrownBy<ASRError>([&] { withoutFeatures.detect(audio); });
  ASSERT_TRUE(features);
  EXPECT_STREQ(features->what(), "ASR processing failed: FSMN-VAD preprocessor produced no `features`");

  testsupport::TempDir noScores;
  FsmnVadManager withoutScores(FsmnVadModels::load(writeModels(noScores, {"features", "logits"})));
  auto scores = thrownBy<ASRError>([&] { withoutScores.detect(audio); });
  ASSERT_TRUE(scores);
  EXPECT_STREQ(scores->what(), "ASR processing failed: FSMN-VAD scorer produced no `scores`");
}

TEST(FsmnVadModelsTest, DownloadFindsModelsAlreadyInTheCache) {
  testsupport::TempDir home;
  testsupport::ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
  testsupport::ScopedEnv hub("REGISTRY_URL", "http://127.0.0.1:9");  // nothing may be fetched
  // Has to match the folder that download derives from XDG_DATA_HOME, or the models would be
  // looked for at the unreachable hub.
  const fs::path folder = home / "Vocastrand" / "Models" / "fsmn-vad";
  fs::create_directories(folder);
  testsupport::writeFsmnPreprocessor(folder / "FsmnVadPreprocessor.mlmodelc");
  testsupport::writeFsmnScorer(folder / "FsmnVad.mlmodelc");
  EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
  EXPECT_EQ(FsmnVadModels::download(), folder);
  // Takes no path and so relies on the same environment variable to reach these models.
  auto manager = FsmnVadManager::load();
  EXPECT_EQ(manager->detect(framesOf({{300, 0.9F}})), (std::vector<FsmnVadSegment>{{0, 3000}}));
}

}  // namespace
