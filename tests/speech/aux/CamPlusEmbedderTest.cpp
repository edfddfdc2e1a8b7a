/*
 * Checks speaker embeddings from audio samples to unit-length vector, using small forged models
 * instead of real ones. Samples pass through a preprocessor model that yields `features` and then
 * a network model that yields `embedding`; the tests break each of these steps in turn. Models
 * must be on disk before load is called, either as compiled folders or as packages. The last test
 * redirects the data folder through the environment, so download and the argument-free load find
 * the same files.
 */
#include "speech/aux/CampPlusEmbedder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

#include "speech/asr/ASRError.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::aux;
using testsupport::CampPlusForgeOptions;
using testsupport::thrownBy;
namespace fs = std::filesystem;

// Writes both models (compiled folders, or packages) into `folder`.
fs::path writeModels(const fs::path& folder, const CampPlusForgeOptions& options = {}, const char* suffix = ".mlmodelc") {
  // The suffix alone selects compiled folder or package; the base names are the ones the loader
  // looks for.
  testsupport::writeCampPlusPreprocessor(folder / (std::string("CamPlusPreprocessor") + suffix), options);
  testsupport::writeCampPlusNetwork(folder / (std::string("CamPlusPlus") + suffix), options);
  return folder;
}

// A sine at 16 kHz, one second by default, whose loudness rises linearly from one to nearly two
// times the amplitude. The amplitude is a plain factor, so tone(0.6F, f) is tone(0.3F, f) doubled,
// which the comparison of louder audio depends on.
std::vector<float> tone(float amplitude, double hertz, std::size_t count = 16000) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / 16000.0) *
                                                (1.0 + static_cast<double>(i) / static_cast<double>(count)));
  }
  return samples;
}

// The 0.0 start value makes the sum accumulate in double; an integer 0 would truncate at each
// step.
double length(const std::vector<float>& v) {
  return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
}

TEST(CamPlusEmbedderTest, EmbeddingsAreUnitLengthAndCompareByCosine) {
  testsupport::TempDir dir;
  CampPlusEmbedder embedder(CampPlusModels::load(writeModels(dir.path())));
  const std::vector<float> e = embedder.embed(tone(0.3F, 220));
  ASSERT_EQ(e.size(), 192u);
  EXPECT_NEAR(length(e), 1.0, 1e-5);
  EXPECT_NEAR(CampPlusEmbedder::cosine(e, e), 1.0F, 1e-5);
  EXPECT_NEAR(CampPlusEmbedder::cosine(e, embedder.embed(tone(0.6F, 220))), 1.0F, 1e-5);  // louder, same direction
  EXPECT_LT(CampPlusEmbedder::cosine(e, embedder.embed(tone(0.3F, 220, 8000))), 0.999F);
  EXPECT_EQ(CampPlusEmbedder::cosine({}, e), 0.0F);
  const std::vector<float> a{1.0F, 2.0F};
  const std::vector<float> b{3.0F, 4.0F, 100.0F};
  // 1 * 3 + 2 * 4 = 11 shows a plain dot product with no division by the lengths, so the result is
  // a cosine only for unit vectors such as embed returns.
  EXPECT_EQ(CampPlusEmbedder::cosine(a, b), 11.0F);  // only the first a.size() elements

  // Silence has no direction to scale to unit length, so the result stays at zero and does not
  // turn into NaN.
  const std::vector<float> silent = embedder.embed(std::vector<float>(16000, 0.0F));
  EXPECT_EQ(silent, std::vector<float>(192, 0.0F));
}

TEST(CamPlusEmbedderTest, PackagesLoadAndMissingPiecesAreProcessingFailures) {
  testsupport::TempDir packages;
  writeModels(packages.path(), {}, ".mlpackage");
  // Packages do not count as present models, yet load accepts them.
  EXPECT_FALSE(CampPlusModels::modelsExist(packages.path()));
  CampPlusEmbedder fromPackages(CampPlusModels::load(packages.path()));
  EXPECT_NEAR(length(fromPackages.embed(tone(0.3F, 440))), 1.0, 1e-5);
  // Loading a package must not leave a compiled copy beside it.
  EXPECT_FALSE(fs::exists(packages / "CamPlusPlus.mlmodelc"));

  testsupport::TempDir partial;
  testsupport::writeCampPlusPreprocessor(partial / "CamPlusPreprocessor.mlmodelc");
  auto missing = thrownBy<vocastrand::asr::ASRError>([&] { CampPlusModels::load(partial.path()); });
  ASSERT_TRUE(missing);
  EXPECT_STREQ(missing->what(), "ASR processing failed: CAM++ model not found: CamPlusPlus");

  testsupport::TempDir noEmbedding;
  // The two options name the preprocessor's output and the network's output, in that order. Here
  // only the second is wrong, so loading succeeds and the failure appears in embed.
  CampPlusEmbedder broken(CampPlusModels::load(writeModels(noEmbedding.path(), {"features", "vector"})));
  auto output = thrownBy<vocastrand::asr::ASRError>([&] { broken.embed(tone(0.3F, 220)); });
  ASSERT_TRUE(output);
  EXPECT_STREQ(output->what(), "ASR processing failed: CAM++ produced no `embedding`");

  testsupport::TempDir noFeatures;
  CampPlusEmbedder noFeats(CampPlusModels::load(writeModels(noFeatures.path(), {"fbank", "embedding"})));
  auto features = thrownBy<vocastrand::asr::ASRError>([&] { noFeats.embed(tone(0.3F, 220)); });
  ASSERT_TRUE(features);
  EXPECT_STREQ(features->what(), "ASR processing failed: CAM++ preprocessor produced no `features`");
}

TEST(CamPlusEmbedderTest, PresentModelsAreUsedWithoutTheHub) {
  testsupport::TempDir home;
  testsupport::ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
  testsupport::ScopedEnv hub("REGISTRY_URL", "http://127.0.0.1:9");  // nothing may be fetched
  testsupport::RecordingLog log;
  const fs::path folder = home / "Vocastrand" / "Models" / "campplus";
  writeModels(folder);
  EXPECT_EQ(CampPlusModels::download(), folder);
  // Other messages may be logged under the same category, so the loop looks for one exact match
  // among them.
  bool logged = false;
  for (const auto& message : log.messages("CampPlusModels")) {
    logged = logged || message == "CAM++ models already present at: " + folder.string();
  }
  EXPECT_TRUE(logged);
  auto embedder = CampPlusEmbedder::load();
  EXPECT_NEAR(length(embedder->embed(tone(0.3F, 220))), 1.0, 1e-5);
}

}  // namespace
