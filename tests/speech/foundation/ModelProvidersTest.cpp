/*
 * Covers the default model configuration and models directory, and two feature providers that pass
 * one model's outputs on as another's inputs. The chaining test writes two small models to a
 * temporary directory, runs the first, offers its output under a new name through chain and feeds
 * that to the second. Comparing array pointers is what shows that nothing was copied, as value
 * checks would pass with a copy too.
 */
#include <gtest/gtest.h>

#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/TempDir.hpp"

using namespace vocastrand;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::ModelForge;
using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(MLModelConfigurationUtils, DefaultsForModelsAndFolders) {
  auto configuration = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
  // Compared with a default-made configuration instead of a number, so the test holds whatever the
  // default thread count is.
  EXPECT_EQ(configuration.intraOpThreads, MLModelConfiguration{}.intraOpThreads);

  TempDir dir;
  // Points the data directory at the empty temporary one, which makes the expected paths known. It
  // must stay in scope for the calls below.
  ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), dir / "Vocastrand" / "Models");
  const catalog::Repo repo = catalog::Repo::vad;
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(repo), dir / "Vocastrand" / "Models" / repo.folderName());
  // Asking for a path must not create the folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "Vocastrand"));
}

TEST(ZeroCopyFeatureProvider, ChainsOneModelsOutputIntoTheNextWithoutCopying) {
  TempDir dir;
  const char* doubler = R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": x * 2.0}
)";
  auto first = MLModel::load(ModelForge(doubler)
                                 .input("x", MLMultiArrayDataType::float32, {3})
                                 .output("y", MLMultiArrayDataType::float32, {3})
                                 .write(dir / "First.mlmodelc"));
  auto second = MLModel::load(ModelForge(R"(
def forward(self, h: Tensor) -> Dict[str, Tensor]:
    return {"z": h + 1.0}
)")
                                  .input("h", MLMultiArrayDataType::float32, {3})
                                  .output("z", MLMultiArrayDataType::float32, {3})
                                  .write(dir / "Second.mlmodelc"));
  auto x = MLMultiArray::make({3}, MLMultiArrayDataType::float32);
  // x is 1, 2, 3. The first model doubles it to 2, 4, 6 and the second adds one, giving 3, 5, 7.
  for (int i = 0; i < 3; ++i) x->setValue(i, i + 1);
  ZeroCopyFeatureProvider input({{"x", x}});
  EXPECT_EQ(input.featureNames(), std::set<std::string>{"x"});
  EXPECT_FALSE(input.featureValue("missing").has_value());

  auto hidden = compatPrediction(*first, input);
  // The first model names its output y while the second expects h, so chain looks up y and offers
  // the same array as h.
  auto chained = ZeroCopyFeatureProvider::chain(hidden, "y", "h");
  ASSERT_NE(chained, nullptr);
  EXPECT_EQ(chained->featureNames(), std::set<std::string>{"h"});
  EXPECT_EQ(chained->multiArray("h"), hidden.multiArray("y"));  // the same array object
  auto z = compatPrediction(*second, *chained).multiArray("z");
  EXPECT_EQ((*z)[0], 3.0);
  EXPECT_EQ((*z)[2], 7.0);
  // A missing output gives a null pointer and no exception, so callers must check before they
  // dereference.
  EXPECT_EQ(ZeroCopyFeatureProvider::chain(hidden, "absent", "h"), nullptr);
  // input holds only x, and the second model needs h.
  EXPECT_THROW(compatPrediction(*second, input), platform::ml::MLModelError);  // errors pass through
}

TEST(ZeroCopyDiarizerFeatureProvider, ChainsWithExtraFeaturesAndBatchesPairs) {
  auto embedding = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
  auto stale = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
  auto mask = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
  MLDictionaryFeatureProvider upstream({{"embedding", embedding}});
  // The extra features also hold the key "input", the very name the embedding is chained to. The
  // chained array has to win, or the next model would run on old data.
  auto chained = ZeroCopyDiarizerFeatureProvider::chain(upstream, "embedding", "input", {{"input", stale}, {"mask", mask}});
  ASSERT_NE(chained, nullptr);
  EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input", "mask"}));
  EXPECT_EQ(chained->multiArray("input"), embedding);  // replaced the stale value
  EXPECT_EQ(chained->multiArray("mask"), mask);
  EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(upstream, "other", "input"), nullptr);

  // Three waveforms meet two masks. Pairs are made by index up to the shorter list, so the third
  // waveform gets no provider.
  std::vector<std::shared_ptr<MLMultiArray>> waveforms{MLMultiArray::make({8}, MLMultiArrayDataType::float32),
                                                       MLMultiArray::make({8}, MLMultiArrayDataType::float32),
                                                       MLMultiArray::make({8}, MLMultiArrayDataType::float32)};
  std::vector<std::shared_ptr<MLMultiArray>> masks{mask, stale};
  auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
  // Fatal, because batch[1] is dereferenced below.
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[1]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
  EXPECT_EQ(batch[1]->multiArray("waveform"), waveforms[1]);
  EXPECT_EQ(batch[1]->multiArray("mask"), stale);
}
