// Model files of the multilingual recognizer on forged models: a package compiled once beside
// itself, compute-unit overrides, prediction options with reused output arrays, and the fused
// logits model loaded on demand for a custom vocabulary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/ml/CompiledModelInstall.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualModelFiles.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/ArrayValues.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::asr::streaming;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using testsupport::ModelForge;
namespace Files = NemotronMultilingualModelFiles;
// The loggers built here write under this category and the recorder is read back under it, the
// manager's own lines included, so the two sides must keep the same string.
constexpr const char* kCategory = "NemotronMultilingualStreaming";
constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;

// The fused step models of a vocabulary of 6 pieces (blank 6), 2 layers of width 8, encoder width 4:
// B1 returns logits[k] = k × encoder[0, 0, 0]; B2 returns token + 1; both h_out = h_in + 1.
ModelForge& stepInputs(ModelForge& forge) {
  // Returns the forge it was given, by reference, so a caller can go straight on to write. The
  // caller adds its own constants and its token or logits output first; only what both step models
  // share belongs here.
  return forge.input("token", i32, {1, 1})
      .input("token_length", i32, {1})
      .input("h_in", f32, {2, 1, 8})
      .input("c_in", f32, {2, 1, 8})
      .input("encoder", f32, {1, 4, 1})
      .output("h_out", f32, {2, 1, 8})
      .output("c_out", f32, {2, 1, 8});
}

// The same writer serves both names used below: a .mlpackage that still has to be compiled, and a
// .mlmodelc folder that is loaded directly.
fs::path writeLogitsModel(const fs::path& folder) {
  ModelForge forge(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, encoder: Tensor) -> Dict[str, Tensor]:
    return {"logits": self.ramp * encoder[0, 0, 0], "h_out": h_in + 1.0, "c_out": c_in}
)");
  // Seven logits are the six pieces plus the blank at index 6. The ramp makes each result depend
  // on one encoder value, so an input of 2 gives 0, 2, 4 up to 12 and shows which run filled the
  // array.
  forge.constant("ramp", {1, 1, 1, 7}, {0, 1, 2, 3, 4, 5, 6}).output("logits", f32, {1, 1, 1, 7});
  return stepInputs(forge).write(folder);
}

// This model declares no logits output, only the chosen token, which is why a vocabulary bias
// cannot work on it and needs the other model. The token arrives as {1, 1} and is reshaped to
// match the declared {1}; token 3 would give 4.
fs::path writeArgmaxModel(const fs::path& folder) {
  ModelForge forge(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, encoder: Tensor) -> Dict[str, Tensor]:
    return {"token_id": (token.reshape([1]) + 1).int(), "h_out": h_in + 1.0, "c_out": c_in}
)");
  forge.output("token_id", i32, {1});
  return stepInputs(forge).write(folder);
}

TEST(MultilingualModelFiles, APackageIsCompiledOnceBesideItself) {
  testsupport::RecordingLog log;
  const vocastrand::AppLogger logger(kCategory);
  testsupport::TempDir dir("multilingual-files");
  writeLogitsModel(dir / "decoder_joint.mlpackage");
  // The compiled name comes first, then the package name. Only the package exists at this point,
  // so this call has to compile it and return the new folder.
  const auto first = Files::locateModelBundle(dir.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage", logger);
  EXPECT_EQ(first, dir / "decoder_joint.mlmodelc");
  EXPECT_TRUE(platform::ml::isCompiledModelFolder(first));
  EXPECT_EQ(log.messages(kCategory),
            std::vector<std::string>{"Compiling decoder_joint.mlpackage to .mlmodelc (first run only)..."});
  // The second run finds the compiled folder; a marker inside shows nothing replaced it.
  std::ofstream(first / "marker") << "x";
  EXPECT_EQ(Files::locateModelBundle(dir.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage", logger), first);
  EXPECT_TRUE(fs::exists(first / "marker"));
  // Still the one line from the first call: finding the compiled folder logs nothing.
  EXPECT_EQ(log.messages(kCategory).size(), 1U);
  EXPECT_NO_THROW(MLModel::load(first));

  // Compiled folder only.
  writeArgmaxModel(dir / "decoder_joint_argmax.mlmodelc");
  // No package of this name was written, so the compiled folder alone must be enough, again
  // without a log line.
  EXPECT_EQ(Files::locateModelBundle(dir.path(), "decoder_joint_argmax.mlmodelc", "decoder_joint_argmax.mlpackage", logger),
            dir / "decoder_joint_argmax.mlmodelc");
  EXPECT_EQ(log.messages(kCategory).size(), 1U);

  // Caught by hand instead of with EXPECT_THROW because the text matters: it has to name both
  // files that were tried and the folder searched.
  try {
    Files::locateModelBundle(dir.path(), "joint.mlmodelc", "joint.mlpackage", logger);
    FAIL() << "nothing to find";
  } catch (const vocastrand::asr::ASRError& error) {
    EXPECT_EQ(std::string(error.what()),
              "ASR processing failed: Could not find joint.mlmodelc or joint.mlpackage in " + dir.path().string());
  }
  // By now decoder_joint exists as a package and as a compiled folder, while joint exists as
  // neither, which is the same state that made the lookup above throw.
  EXPECT_TRUE(Files::modelPresent(dir.path(), Files::modelFile("decoder_joint")));
  EXPECT_FALSE(Files::modelPresent(dir.path(), Files::modelFile("joint")));
}

// A compiled folder that cannot be replaced (an incomplete one holding an immutable file, which even
// root cannot remove): the package is compiled into a temporary folder for this run, with a warning.
TEST(MultilingualModelFiles, AFolderThatCannotBeReplacedFallsBackToATemporaryCompile) {
  testsupport::RecordingLog log;
  const vocastrand::AppLogger logger(kCategory);
  testsupport::TempDir dir("multilingual-files");
  writeLogitsModel(dir / "decoder_joint.mlpackage");
  const auto stuck = dir / "decoder_joint.mlmodelc" / "stuck";
  // The folder carries the compiled model's name but holds nothing except the stuck file, so it
  // does not pass for a compiled model and the package has to be compiled.
  fs::create_directories(stuck.parent_path());
  std::ofstream(stuck) << "x";
  // Setting the flag needs support from the file system and sufficient rights. Without it the
  // folder could simply be replaced and the fallback would not be reached, so the test is skipped.
  if (testsupport::runProcess({"chattr", "+i", stuck.string()}).exitStatus != 0) {
    GTEST_SKIP() << "this file system has no immutable files";
  }
  // Clears the immutable flag on every way out, including the early return of a failed ASSERT. It
  // is declared after dir, and locals are destroyed in reverse order, so the flag is gone before
  // the destructor of dir runs.
  struct Release {
    fs::path path;
    ~Release() { testsupport::runProcess({"chattr", "-i", path.string()}); }
  } release{stuck};

  const auto located = Files::locateModelBundle(dir.path(), "decoder_joint.mlmodelc", "decoder_joint.mlpackage", logger);
  // A different parent folder shows that the compiled copy did not land beside the package.
  EXPECT_NE(located.parent_path(), dir.path());
  EXPECT_TRUE(platform::ml::isCompiledModelFolder(located));
  EXPECT_NO_THROW(MLModel::load(located));
  const auto messages = log.messages(kCategory);
  // Fatal on a wrong count, because the next lines index both messages.
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(messages[0], "Compiling decoder_joint.mlpackage to .mlmodelc (first run only)...");
  // Only the start and the end are compared, since the reason between the parentheses comes from
  // the failed replacement and is not fixed by this test.
  EXPECT_TRUE(messages[1].starts_with("Could not cache compiled model next to .mlpackage (")) << messages[1];
  EXPECT_TRUE(messages[1].ends_with("); using temp path.")) << messages[1];
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  // The two entries are the package and the folder that could not be replaced.
  EXPECT_EQ(entries, 2U);  // no staging folder left beside the package
  // The temporary copy lies outside dir, so the test has to remove it itself, together with the
  // folder that encloses it.
  fs::remove_all(located.parent_path());
}

TEST(MultilingualModelFiles, ComputeUnitOverridesAreReadAtEveryCallAndLogged) {
  testsupport::RecordingLog log;
  const vocastrand::AppLogger logger(kCategory);
  platform::ml::MLModelConfiguration base;
  base.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  // Set to true as a marker: a result that still has it is the base, and a result without it was
  // built anew for the override.
  base.allowLowPrecisionAccumulationOnGPU = true;
  const std::string name = "VOCASTRAND_ENCODER_CU";
  // The runtime has only the CPU: the line says the choice is recorded, not that it took effect.
  const std::string onCpu = " (recorded; the model runs on the CPU)";
  struct Case {
    const char* value;
    std::optional<MLComputeUnits> units;  // none: the base
    std::string message;                  // empty: nothing logged
  };
  // Matching ignores case and the log shows the value in upper case, so Cpu_Only is reported as
  // CPU_ONLY. Spaces are not trimmed, which is why " CPU" is unknown and leaves two spaces in its
  // message. An empty value counts as set but unknown and is reported, unlike an unset variable,
  // which is silent.
  const std::vector<Case> cases{
      {nullptr, std::nullopt, ""},
      {"cpu_and_ne", MLComputeUnits::cpuAndNeuralEngine, name + "=CPU_AND_NE \u2192 MLComputeUnits.3" + onCpu},
      {"CPU", MLComputeUnits::cpuOnly, name + "=CPU \u2192 MLComputeUnits.0" + onCpu},
      {"Cpu_Only", MLComputeUnits::cpuOnly, name + "=CPU_ONLY \u2192 MLComputeUnits.0" + onCpu},
      {"cpu_and_gpu", MLComputeUnits::cpuAndGPU, name + "=CPU_AND_GPU \u2192 MLComputeUnits.1" + onCpu},
      {"all", MLComputeUnits::all, name + "=ALL \u2192 MLComputeUnits.2" + onCpu},
      {"GPU", std::nullopt, "Unknown value for " + name + ": GPU; ignoring"},
      {" CPU", std::nullopt, "Unknown value for " + name + ":  CPU; ignoring"},
      {"", std::nullopt, "Unknown value for " + name + ": ; ignoring"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "<unset>" : c.value);
    // Lives for one pass of the loop, so each case sees only its own value. No reset is needed
    // between cases because the variable is read again at each call.
    testsupport::ScopedEnv variable(name, c.value);
    // The recorder keeps the lines of all earlier cases, so each case is judged by how many lines
    // it adds.
    const auto before = log.messages(kCategory).size();
    const auto configuration = Files::computeUnitOverride(name, base, logger);
    if (c.units) {
      EXPECT_EQ(configuration.computeUnits, *c.units);
      EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);  // a fresh configuration
    } else {
      EXPECT_EQ(configuration.computeUnits, base.computeUnits);
      EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    const auto messages = log.messages(kCategory);
    if (c.message.empty()) {
      EXPECT_EQ(messages.size(), before);
    } else {
      // Exactly one new line, and fatal otherwise, so that back() below is certain to be the line
      // of this case.
      ASSERT_EQ(messages.size(), before + 1);
      EXPECT_EQ(messages.back(), c.message);
    }
  }
  // One variable for the fused argmax model only; the other fused models keep the manager's units.
  EXPECT_EQ(Files::modelFile("decoder_joint_argmax").computeUnitVariable, "VOCASTRAND_DECODERJOINT_CU");
  EXPECT_EQ(Files::modelFile("decoder_joint").computeUnitVariable, std::nullopt);
  EXPECT_EQ(Files::modelFile("decoder_joint_noencproj").computeUnitVariable, std::nullopt);
  EXPECT_EQ(Files::modelFile("joint_noencproj_batched").computeUnitVariable, "VOCASTRAND_JOINT_BATCHED_CU");
  // Pins the size of the table, so adding or removing a model file must be reflected here.
  EXPECT_EQ(Files::modelFiles().size(), 7U);
}

TEST(MultilingualModelFiles, PredictionOptionsReuseOutputArraysExceptLoopBackOnes) {
  testsupport::TempDir dir("multilingual-options");
  const auto model = MLModel::load(writeLogitsModel(dir / "decoder_joint.mlmodelc"));
  const auto options = Files::makePredictionOptions(model.get());
  ASSERT_TRUE(options);
  // The model has three outputs, logits, h_out and c_out, but only logits gets a backing array.
  // The two states are fed into the next step and are left out.
  ASSERT_EQ(options->outputBackings.size(), 1U);
  const auto backing = options->outputBackings.at("logits");
  EXPECT_EQ(backing->shape(), (std::vector<std::int64_t>{1, 1, 1, 7}));

  // Each run builds new inputs but shares the same options, so an output array that is the same in
  // two runs can only come from the backings. The scale lands in encoder[0, 0, 0], the one value
  // the logits depend on.
  const auto run = [&](float scale) {
    auto encoder = testsupport::arrayOf({1, 4, 1}, f32, {scale, 0, 0, 0});
    return model->prediction(platform::ml::MLDictionaryFeatureProvider(
                                 {{"token", testsupport::arrayOf({1, 1}, i32, {0})},
                                  {"token_length", testsupport::arrayOf({1}, i32, {1})},
                                  {"h_in", platform::ml::MLMultiArray::make({2, 1, 8}, f32)},
                                  {"c_in", platform::ml::MLMultiArray::make({2, 1, 8}, f32)},
                                  {"encoder", encoder}}),
                             *options);
  };
  const auto first = run(1.0F);
  // Kept across the second run so that the two state arrays can be compared by identity.
  const auto firstH = first.multiArray("h_out");
  // Compares the shared pointers, not the numbers: the prediction must return the backing array
  // itself.
  EXPECT_EQ(first.multiArray("logits"), backing);
  EXPECT_EQ(testsupport::valuesOf(*backing), (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));
  const auto second = run(2.0F);
  EXPECT_EQ(second.multiArray("logits"), backing);  // the same array, overwritten
  EXPECT_EQ(testsupport::valuesOf(*backing), (std::vector<double>{0, 2, 4, 6, 8, 10, 12}));
  EXPECT_NE(second.multiArray("h_out"), firstH);  // loop-back outputs come back as new arrays
  // Sixteen values for 2 × 1 × 8, each the zero input state plus 1.
  EXPECT_EQ(testsupport::valuesOf(*firstH), std::vector<double>(16, 1.0));

  // No model, only loop-back outputs, or only outputs without a fixed size: no options.
  EXPECT_FALSE(Files::makePredictionOptions(nullptr));
  // Both outputs are loop-back ones, cache_len_out by its name as well as h_out, so nothing is
  // left to back and the result is empty instead of options without backings.
  const auto loopback = MLModel::load(ModelForge(R"(
def forward(self, h_in: Tensor) -> Dict[str, Tensor]:
    return {"h_out": h_in, "cache_len_out": h_in}
)")
                                          .input("h_in", f32, {1, 2})
                                          .output("h_out", f32, {1, 2})
                                          .output("cache_len_out", f32, {1, 2})
                                          .write(dir / "loopback.mlmodelc"));
  EXPECT_FALSE(Files::makePredictionOptions(loopback.get()));
  // The 0 in the declared output shape stands for a size that is not fixed, so no array can be
  // allocated ahead of the run.
  const auto flexible = MLModel::load(ModelForge(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": x}
)")
                                          .input("x", f32, {1, 2})
                                          .output("y", f32, {1, 0})
                                          .write(dir / "flexible.mlmodelc"));
  EXPECT_FALSE(Files::makePredictionOptions(flexible.get()));
}

// A recognizer holding the argmax model only, over a folder that may also hold the logits model.
std::unique_ptr<StreamingNemotronMultilingualAsrManager> argmaxOnly(const fs::path& folder) {
  // Installs the models by hand instead of loading a variant folder, yet still passes the folder
  // on, because setting a vocabulary later looks there for the logits model.
  auto manager = std::make_unique<StreamingNemotronMultilingualAsrManager>();
  NemotronMultilingualStreamingConfig config;
  // These sizes have to agree with the forged models: 6 pieces with blank 6 give the 7 logits, the
  // encoder width is 4 and each decoder layer is 8 wide.
  config.vocabSize = 6;
  config.blankIdx = 6;
  config.encoderDim = 4;
  config.decoderHidden = 8;
  config.melFeatures = 8;
  NemotronMultilingualModels models;
  models.decoderJointArgmax = MLModel::load(writeArgmaxModel(folder / "decoder_joint_argmax.mlmodelc"));
  // The table is sparse: only the ids the tests need have a piece. Id 5 is a language tag and is
  // therefore also passed to the tokenizer in the tag set.
  const std::map<std::int64_t, std::string> pieces{{0, "\u2581gpu"}, {1, "\u2581the"}, {5, "<en>"}};
  manager->installModels(config, models, std::make_shared<NemotronMultilingualTokenizer>(Tokenizer(pieces), std::set<std::int64_t>{5}),
                         folder);
  return manager;
}

TEST(MultilingualVocabularyModels, ABiasLoadsTheLogitsModelBesideTheArgmaxOne) {
  testsupport::RecordingLog log;
  testsupport::TempDir dir("multilingual-vocabulary");
  // Written as a package, not a compiled folder, so that loading on demand has to go through
  // compilation too.
  writeLogitsModel(dir / "decoder_joint.mlpackage");
  auto manager = argmaxOnly(dir.path());
  EXPECT_TRUE(manager->predictionOptions("decoder_joint_argmax"));
  // No options yet, because the logits model is on disk but not loaded.
  EXPECT_FALSE(manager->predictionOptions("decoder_joint"));
  manager->setCustomVocabulary({vocastrand::asr::ctc::CustomVocabularyTerm("GPU")});
  EXPECT_TRUE(manager->hasVocabularyBias());
  EXPECT_TRUE(manager->vocabularyBiasPrefersLogits());
  // Fatal when null, since the model is dereferenced below. The load happens inside
  // setCustomVocabulary, so it can be checked right after that call.
  ASSERT_NE(manager->models().decoderJoint, nullptr);
  EXPECT_TRUE(platform::ml::isCompiledModelFolder(dir / "decoder_joint.mlmodelc"));
  EXPECT_EQ(manager->models().decoderJoint->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  const auto options = manager->predictionOptions("decoder_joint");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->outputBackings.count("logits"), 1U);
  // The whole list is compared, so the order counts as well: compile, load, then the notice that
  // biasing is active.
  EXPECT_EQ(log.messages(kCategory),
            (std::vector<std::string>{
                "Compiling decoder_joint.mlpackage to .mlmodelc (first run only)...",
                "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so "
                "biased decoding uses B1",
                "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                "(decoder_joint_argmax) asset so emissions can be biased"}));

  // Removing the vocabulary removes the bias; the loaded model stays.
  manager->setCustomVocabulary({});
  EXPECT_FALSE(manager->hasVocabularyBias());
  EXPECT_FALSE(manager->vocabularyBiasPrefersLogits());
  EXPECT_NE(manager->models().decoderJoint, nullptr);
}

TEST(MultilingualVocabularyModels, WithoutALogitsModelBiasingIsDisabled) {
  const std::string disabled =
      "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) "
      "asset is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to "
      "enable it.";
  {
    testsupport::RecordingLog log;
    testsupport::TempDir dir("multilingual-vocabulary");
    // The folder holds the argmax model alone, so there is no logits model to load on demand.
    auto manager = argmaxOnly(dir.path());
    manager->setCustomVocabulary({vocastrand::asr::ctc::CustomVocabularyTerm("GPU")});
    EXPECT_FALSE(manager->hasVocabularyBias());
    // Only the last line is compared; lines logged before it do not matter here.
    EXPECT_EQ(log.messages(kCategory).back(), disabled);
  }
  {
    // A broken logits package: the load failure is logged, then biasing is disabled.
    testsupport::RecordingLog log;
    testsupport::TempDir dir("multilingual-vocabulary");
    const auto package = writeLogitsModel(dir / "decoder_joint.mlpackage");
    // Truncates one file inside an otherwise complete package. The package is still found, so the
    // failure comes from using it and not from the lookup.
    std::ofstream(package / "model.pt", std::ios::trunc) << "garbage";
    auto manager = argmaxOnly(dir.path());
    manager->setCustomVocabulary({vocastrand::asr::ctc::CustomVocabularyTerm("GPU")});
    EXPECT_FALSE(manager->hasVocabularyBias());
    // Checks only the beginning, since the text after the colon is the error of the failed load.
    EXPECT_TRUE(log.mentions(kCategory, "Custom vocabulary: failed to load decoder_joint from " + dir.path().string() + ": "));
    EXPECT_EQ(log.messages(kCategory).back(), disabled);
  }
}

}  // namespace
