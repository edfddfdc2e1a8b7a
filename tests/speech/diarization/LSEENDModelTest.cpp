// The LS-EEND model side: loading with the "config" metadata, the input's buffers and output
// registration, predictions that advance the state in place and keep only the valid frames, and
// the model hub.
#include "speech/diarization/LSEENDModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "speech/diarization/LSEENDError.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/LSEENDForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;
using testsupport::thrownBy;
namespace Names = vocastrand::catalog::ModelNames::LSEEND;
namespace fs = std::filesystem;

// Checks an LS-EEND model against tiny forged packages, so that expected values can be worked out
// by hand. The fixture writes a package into its temporary folder and loads it on the CPU; tests
// then size an LSEENDInput from the metadata, fill it and pass it to predict. The input carries
// the recurrent state between calls: its tensors are both model inputs and output backings, so the
// order of calls decides the values seen. The last test loads through the hub and its cache
// instead.
class LSEENDModelTest : public ::testing::Test {
 protected:
  LSEENDModel load(const testsupport::LSEENDForgeOptions& options = {}) {
    return LSEENDModel(testsupport::writeLSEENDModel(dir / "m.mlmodelc", options), MLComputeUnits::cpuOnly);
  }
  testsupport::TempDir dir;
};

TEST_F(LSEENDModelTest, LoadsTheGeometryFromTheConfigMetadata) {
  EXPECT_EQ(load().metadata(), testsupport::tinyLSEENDMetadata());
  const auto none = thrownBy<LSEENDError>([&] { load({.omitConfig = true}); });
  ASSERT_TRUE(none);
  EXPECT_STREQ(none->what(), "No `config` found in model metadata");
  EXPECT_EQ(none->kind(), LSEENDErrorKind::initializationFailed);
  testsupport::LSEENDForgeOptions zeroHeads;
  // The zero sits among in-range values, so the message shows which field was refused. It names
  // the field `nHeads`, not by its JSON key.
  zeroHeads.configText = R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 4, "sample_rate": 8000,
    "max_nspks": 5, "hop_length": 80, "win_length": 200, "n_mels": 23, "context_size": 9, "subsampling": 10,
    "conv_delay": 9, "n_units": 16, "n_heads": 0, "enc_n_layers": 2, "dec_n_layers": 1, "conv_kernel_size": 3})";
  const auto heads = thrownBy<LSEENDError>([&] { load(zeroHeads); });
  ASSERT_TRUE(heads);
  EXPECT_STREQ(heads->what(), "Unsupported LS-EEND model metadata: `nHeads` must be at least 1 (is 0)");
}

TEST_F(LSEENDModelTest, InputShapesNamesAndLoading) {
  const auto m = testsupport::tinyLSEENDMetadata();
  LSEENDInput input(m);
  // 109 mel frames are 9 of context plus 10 output frames times a subsampling of 10; 23 is the
  // number of mel bands.
  EXPECT_EQ(input.melFeatures()->shape(), (std::vector<std::int64_t>{1, 109, 23}));
  EXPECT_EQ(input.decoderMask()->shape(), (std::vector<std::int64_t>{10}));
  EXPECT_EQ(input.outputProbs()->shape(), (std::vector<std::int64_t>{1, 10, 4}));
  EXPECT_EQ(input.state().encRetKv->shape(), (std::vector<std::int64_t>{2, 1, 4, 4, 4}));
  EXPECT_EQ(input.state().cnnWindow->shape(), (std::vector<std::int64_t>{1, 16, 18}));
  EXPECT_EQ(input.state().decRetKv->shape(), (std::vector<std::int64_t>{1, 5, 4, 4, 4}));
  EXPECT_EQ(input.featureNames().size(), 8u);
  // Output names get no value here, although the same object holds the tensors behind them.
  EXPECT_FALSE(input.featureValue("probs"));
  EXPECT_FALSE(input.featureValue("enc_kv_new"));
  EXPECT_EQ(input.featureValue("enc_kv")->multiArrayValue(), input.state().encRetKv);
  // The outputs' backings are the state tensors themselves and the probabilities buffer.
  const auto& backings = input.predictionOptions().outputBackings;
  EXPECT_EQ(backings.at("dec_scale_new"), input.state().decRetScale);
  EXPECT_EQ(backings.at("probs"), input.outputProbs());

  std::vector<float> features(static_cast<std::size_t>(109 * 23), 0.5F);
  // The zeros at positions 0 and 2 have a one between them. The warm-up count of 2 is therefore
  // the number of zeros in the whole mask, not the length of the leading run, which is 1.
  const std::vector<float> mask{0, 1, 0, 1, 1, 1, 1, 1, 1, 1};
  input.loadInputs(features, mask);
  EXPECT_EQ(input.warmupFrames(), 2);
  input.loadInputs(features, mask, 7);
  EXPECT_EQ(input.warmupFrames(), 7);

  const std::vector<float> shortMask(9, 1.0F);
  // The mask's length is checked before any copy: position 0 keeps the 0 of the earlier mask,
  // where `shortMask` has a 1.
  const auto maskError = thrownBy<LSEENDError>([&] { input.loadInputs(features, shortMask); });
  ASSERT_TRUE(maskError);
  EXPECT_STREQ(maskError->what(), "Input size mismatch: new=9 expected=10");
  EXPECT_EQ(input.decoderMask()->value(0), 0.0);  // nothing copied
  const std::vector<float> ones(10, 1.0F);
  // The features are measured against 109 * 23 = 2507 values after the mask is in place, so a call
  // that throws here has already changed the mask.
  const auto featureError = thrownBy<LSEENDError>([&] { input.loadInputs(std::span(features).first(5), ones); });
  ASSERT_TRUE(featureError);
  EXPECT_STREQ(featureError->what(), "Input size mismatch: new=5 expected=2507");
  EXPECT_EQ(input.decoderMask()->value(0), 1.0);  // the mask was copied first
}

TEST_F(LSEENDModelTest, PredictionsAdvanceTheStateInPlaceAndKeepTheValidFrames) {
  const auto model = load();
  const auto m = model.metadata();
  LSEENDInput input(m);
  const auto encKv = input.state().encRetKv;
  // Frame block c of band 9 (speaker 1) holds c / 10; everything else 0.
  std::vector<float> features(static_cast<std::size_t>(m.melFrames() * m.nMels), 0.0F);
  for (std::int64_t c = 0; c < m.chunkSize; ++c) {
    for (std::int64_t f = 0; f < m.subsampling; ++f) {
      // Skips the 9 context frames, then addresses row by row. For c = 3 and f = 0 the index is (9
      // + 30) * 23 + 9 = 906, which gets 0.3.
      features[static_cast<std::size_t>((m.contextSize + c * m.subsampling + f) * m.nMels + 9)] = static_cast<float>(c) / 10;
    }
  }
  std::vector<float> mask(10, 1.0F);
  // Three zeros make the first three of the ten frames warm-up, which leaves 7 rows of 4 speakers.
  // Row 0 is then chunk frame 3.
  mask[0] = mask[1] = mask[2] = 0.0F;
  input.loadInputs(features, mask);
  const auto rows = model.predict(input);
  ASSERT_EQ(rows.size(), 7u * 4u);
  for (std::int64_t row = 0; row < 7; ++row) {
    const float c = static_cast<float>(row + 3);
    const auto sigmoid = [](float x) { return 1.0F / (1.0F + std::exp(-x)); };
    // In row 0 the input is 0.3, so speaker 1 gets sigmoid(1.2 - 2), about 0.31, and speaker 0
    // gets sigmoid(-1.2 - 2), about 0.04.
    EXPECT_NEAR(rows[static_cast<std::size_t>(row * 4 + 1)], sigmoid(4.0F * c / 10 - 2), 1e-6F);
    EXPECT_NEAR(rows[static_cast<std::size_t>(row * 4 + 0)], sigmoid(-4.0F * c / 10 - 2), 1e-6F);
  }
  // The state tensors are the same objects, each element advanced by one per call.
  EXPECT_EQ(input.state().encRetKv, encKv);
  for (float value : testsupport::lseendStateValues(input.state())) ASSERT_EQ(value, 1.0F);
  // A chunk of warm-up frames only answers nothing but still advances the state.
  input.setWarmupFrames(10);
  EXPECT_TRUE(model.predict(input).empty());
  for (float value : testsupport::lseendStateValues(input.state())) ASSERT_EQ(value, 2.0F);
}

TEST_F(LSEENDModelTest, StateCopiesResetsAndReplacement) {
  const auto model = load();
  LSEENDInput input(model.metadata());
  input.setWarmupFrames(10);
  model.predict(input);
  // copy() makes new tensors. Copying the struct alone would share them, and the next prediction
  // would change `saved` too.
  const LSEENDState saved = input.state().copy();
  EXPECT_NE(saved.encRetKv, input.state().encRetKv);
  model.predict(input);
  for (float value : testsupport::lseendStateValues(saved)) ASSERT_EQ(value, 1.0F);
  for (float value : testsupport::lseendStateValues(input.state())) ASSERT_EQ(value, 2.0F);
  // Installing the saved tensors makes them the live state and the outputs' backings.
  input.setState(saved);
  EXPECT_EQ(input.predictionOptions().outputBackings.at("enc_kv_new"), saved.encRetKv);
  model.predict(input);
  for (float value : testsupport::lseendStateValues(saved)) ASSERT_EQ(value, 2.0F);
  input.resetState();
  for (float value : testsupport::lseendStateValues(input.state())) ASSERT_EQ(value, 0.0F);
  const LSEENDState other(model.metadata());
  saved.copy(other);
  for (float value : testsupport::lseendStateValues(other)) ASSERT_EQ(value, 0.0F);
}

TEST_F(LSEENDModelTest, HubFetchesTheVariantsSubfolderOnceAndLoadsFromTheCache) {
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  const std::string relative = "optimized/ami/" + Names::fileName(Names::Variant::ami, Names::StepSize::step100ms);
  testsupport::publishLSEENDModel(hub, testsupport::writeLSEENDModel(dir / "m.mlmodelc"), relative);
  const auto model = LSEENDModel::loadFromHuggingFace(Names::Variant::ami, Names::StepSize::step100ms, home.path());
  EXPECT_EQ(model->metadata(), testsupport::tinyLSEENDMetadata());
  // The variant occurs twice in the path: first as the local cache folder, then in the repository
  // path `optimized/ami/` used for publishing.
  const fs::path expected = home.path() / "ls-eend/ami/optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc";
  EXPECT_EQ(LSEENDModel::modelFolder(home.path(), Names::Variant::ami, Names::StepSize::step100ms), expected);
  EXPECT_TRUE(fs::exists(expected / "model.pt"));
  // A cached model loads with the hub gone.
  testsupport::ScopedEnv gone("REGISTRY_URL", "http://127.0.0.1:9");
  EXPECT_NO_THROW(LSEENDModel::loadFromHuggingFace(Names::Variant::ami, Names::StepSize::step100ms, home.path()));
  // A variant the hub does not hold: the hub's error passes on and nothing is left behind.
  testsupport::ScopedEnv back("REGISTRY_URL", hub.baseURL().c_str());
  const auto error = thrownBy<std::exception>(
      [&] { LSEENDModel::loadFromHuggingFace(Names::Variant::callhome, Names::StepSize::step200ms, home.path()); });
  ASSERT_TRUE(error);
  EXPECT_FALSE(dynamic_cast<const LSEENDError*>(&*error));
  // A partial folder left by the failed download could be taken for a cached model by a later
  // load.
  EXPECT_FALSE(fs::exists(LSEENDModel::modelFolder(home.path(), Names::Variant::callhome, Names::StepSize::step200ms)));
}

}  // namespace
