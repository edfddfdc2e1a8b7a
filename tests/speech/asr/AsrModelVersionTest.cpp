/*
 * Pins down what an AsrModelVersion decides: repository, folder, decoding constants, model file
 * names, required sets, Core ML configuration and the oldest system it runs on. Most checks walk
 * tables of literal expectations, so a changed constant or file name shows up as a mismatch
 * against a written value. No test here loads a model; paths are passed as plain strings. Tests
 * that depend on the environment or the system version override them with scoped objects, so each
 * override must be alive when the function under test is called.
 */
#include "speech/asr/AsrModelVersion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/core/SystemVersion.hpp"
#include "speech/asr/AsrModels.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr;
using vocastrand::catalog::Repo;

// Expected values for one version. `fused` feeds two checks, since an encoder is either fused or
// fed by a split front end. In the rows below, the v3 family is exactly the set of versions whose
// blank id is 8192.
struct VersionRow {
  AsrModelVersion version;
  Repo::Value repo;
  const char* remote;
  const char* folder;
  std::int64_t blank;
  std::int64_t hidden;
  int layers;
  bool fused;
  bool v3Family;
};

TEST(AsrModelVersion, EachVersionFixesItsRepositoryAndConstants) {
  // Written out by hand rather than derived from allAsrModelVersions, so a new version is covered
  // only once it has its own row.
  const VersionRow rows[] = {
      {AsrModelVersion::v2, Repo::parakeetV2, "Orvantide/parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2", 1024, 1024, 2, false, false},
      {AsrModelVersion::v3, Repo::parakeetV3, "Orvantide/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3", 8192, 1024, 2, false, true},
      {AsrModelVersion::redux, Repo::parakeetRedux, "Orvantide/parakeet-redux-coreml", "parakeet-redux", 8192, 1024, 2, false, true},
      {AsrModelVersion::ultra, Repo::parakeetUltra, "Orvantide/parakeet-ultra-coreml", "parakeet-ultra", 8192, 1024, 2, false, true},
      {AsrModelVersion::tessary2, Repo::tessary2, "Orvantide/tessary-2-coreml", "tessary-2", 8192, 1024, 2, false, true},
      {AsrModelVersion::tdtCtc110m, Repo::parakeetTdtCtc110m, "Orvantide/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", 1024, 512, 1, true, false},
      {AsrModelVersion::tdtJa, Repo::parakeetJa, "Orvantide/parakeet-0.6b-ja-coreml", "parakeet-ja", 3072, 1024, 2, false, false},
  };
  for (const auto& row : rows) {
    // The expectations do not stop the loop, so the trace is what tells which version a failure
    // belongs to.
    SCOPED_TRACE(std::string(caseName(row.version)));
    EXPECT_EQ(repo(row.version), Repo(row.repo));
    EXPECT_EQ(repo(row.version).remotePath(), row.remote);
    EXPECT_EQ(folderName(row.version), row.folder);
    EXPECT_EQ(blankId(row.version), row.blank);
    EXPECT_EQ(encoderHiddenSize(row.version), row.hidden);
    EXPECT_EQ(decoderLayers(row.version), row.layers);
    EXPECT_EQ(hasFusedEncoder(row.version), row.fused);
    EXPECT_EQ(usesSplitFrontend(row.version), !row.fused);
    EXPECT_EQ(isV3Family(row.version), row.v3Family);
  }
}

TEST(AsrModelVersion, FileNamesAndRequiredSetsByVersionAndPrecision) {
  using P = ParakeetEncoderPrecision;
  struct Row {
    AsrModelVersion version;
    P precision;
    const char* encoder;
    const char* decoder;
    const char* joint;
    const char* vocabulary;
    std::set<std::string> required;
  };
  // Precision changes the encoder's name only for v3: int8 gives Encoder, int8V2 gives Encoder_v2
  // and int4 gives EncoderInt4, while v2, ultra and tdtJa keep Encoder at int4. tdtCtc110m still
  // reports an encoder name but does not require that file, its encoder being fused. The
  // vocabulary is named in every row yet belongs to no required set.
  const Row rows[] = {
      {AsrModelVersion::v2, P::int4, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json",
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {AsrModelVersion::v3, P::int8, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {AsrModelVersion::v3, P::int8V2, "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
       {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {AsrModelVersion::v3, P::int4, "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
       {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {AsrModelVersion::ultra, P::int4, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
      {AsrModelVersion::tdtCtc110m, P::int8V2, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json",
       {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {AsrModelVersion::tdtJa, P::int4, "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json",
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(caseName(row.version)));
    const auto names = modelFileNames(row.version, row.precision);
    EXPECT_EQ(names.encoder, row.encoder);
    EXPECT_EQ(names.decoder, row.decoder);
    EXPECT_EQ(names.joint, row.joint);
    EXPECT_EQ(names.vocabulary, row.vocabulary);
    // Compared as whole sets: a surplus model fails just like a missing one, and order plays no
    // part.
    EXPECT_EQ(requiredModels(row.version, row.precision), row.required);
  }
  // A variant exists for v3 at int8V2, whereas ultra yields none even when a precision is given.
  EXPECT_EQ(downloadVariant(AsrModelVersion::v3, P::int8V2), "int8-v2");
  EXPECT_EQ(downloadVariant(AsrModelVersion::ultra, P::int4), std::nullopt);
  EXPECT_EQ(AsrModels::requiredModelNames(), requiredModels(AsrModelVersion::v2));
}

TEST(AsrModelVersion, InferredVersionAndRepositoryFolder) {
  // Matching ignores case and looks beyond the last path component, which is only "x" here.
  EXPECT_EQ(inferredVersion("/m/PARAKEET-TDT-CTC-110M/x"), AsrModelVersion::tdtCtc110m);
  // A path that names no known version falls back to v3.
  EXPECT_EQ(inferredVersion("/m/elsewhere"), AsrModelVersion::v3);
  // When two versions are named, v2 wins although ultra's folder comes first in the path.
  EXPECT_EQ(inferredVersion("/m/parakeet-ultra/parakeet-tdt-0.6b-v2"), AsrModelVersion::v2);
  EXPECT_EQ(inferredVersion("/m/parakeet-ja"), AsrModelVersion::tdtJa);
  // The last component is replaced by the version's folder name, so a path already ending in it
  // comes back unchanged, while "anything" becomes "parakeet-ja".
  EXPECT_EQ(repoPath("/m/Models/parakeet-tdt-0.6b-v3", AsrModelVersion::v3), "/m/Models/parakeet-tdt-0.6b-v3");
  EXPECT_EQ(repoPath("/m/Models/anything", AsrModelVersion::tdtJa), "/m/Models/parakeet-ja");
}

TEST(AsrModelVersion, ConfigurationsFollowCiAndRecordComputeUnits) {
  using platform::ml::MLComputeUnits;
  // The thread count expected below is a quarter of the cores in integer division: 10 cores give
  // 2. Fewer than 4 cores, or an unknown count reported as 0, would give 0 and are raised to 1.
  const auto defaults = AsrModels::defaultConfiguration();
  EXPECT_EQ(defaults.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(defaults.allowLowPrecisionAccumulationOnGPU);
  // The four managers of a long-audio pool share the cores.
  EXPECT_EQ(defaults.intraOpThreads, std::max(1U, std::thread::hardware_concurrency() / 4));
  {
    testsupport::ScopedEnv ci("CI", "");
    const auto configuration = AsrModels::optimizedConfiguration(true);
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
  }
  {
    // CI is removed explicitly because the tests may themselves run where it is set, which would
    // select cpuOnly. The boolean argument sets low-precision accumulation independently of the
    // compute units.
    testsupport::ScopedEnv ci("CI", nullptr);
    const auto configuration = AsrModels::optimizedConfiguration(false);
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
  }
  EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
  EXPECT_EQ(computeUnitsName(MLComputeUnits::cpuAndGPU), "cpuAndGPU");
  // A value outside the enumeration is printed with its number.
  EXPECT_EQ(computeUnitsName(static_cast<MLComputeUnits>(7)), "unknown(7)");
}

TEST(AsrModelVersion, CompressedEncodersNeedVersion15) {
  // Must run before the override below, which lasts until the end of the test and would make two
  // of the versions throw.
  for (const auto version : allAsrModelVersions) EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version));
  platform::ScopedOperatingSystemVersion older({14, 6, 0});
  // The control case: ultra still passes on 14.6, so the refusals below come from the version and
  // not from the older system alone.
  EXPECT_NO_THROW(AsrModels::checkPlatformSupport(AsrModelVersion::ultra));
  // Paired with the display name used in the message, which differs from the folder name
  // ("parakeet-redux").
  const std::pair<AsrModelVersion, std::string> refused[] = {{AsrModelVersion::redux, "Parakeet Redux"},
                                                             {AsrModelVersion::tessary2, "Tessary-2"}};
  for (const auto& [version, name] : refused) {
    // Caught by hand because both the kind and the full text are checked. ADD_FAILURE is not
    // fatal, so the second version is still tried if the first one passes.
    try {
      AsrModels::checkPlatformSupport(version);
      ADD_FAILURE() << name << " passed on 14";
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.kind(), AsrModelsErrorKind::loadingFailed);
      EXPECT_EQ(std::string(error.what()),
                "Failed to load ASR models: " + name +
                    " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). Use "
                    "AsrModelVersion.ultra on iOS 17 / macOS 14.");
    }
  }
}

TEST(AsrModelsError, DescriptionsAndTextForms) {
  // The text is read from a temporary error, which lives until the comparison is done; a pointer
  // kept beyond the statement would dangle.
  EXPECT_STREQ(AsrModelsError::modelNotFound("vocab.json", "/m/x/vocab.json").what(),
               "ASR model 'vocab.json' not found at: /m/x/vocab.json");
  EXPECT_STREQ(AsrModelsError::downloadFailed("gone").what(), "Failed to download ASR models: gone");
  EXPECT_STREQ(AsrModelsError::loadingFailed("bad").what(), "Failed to load ASR models: bad");
  EXPECT_STREQ(AsrModelsError::modelCompilationFailed("x").what(),
               "Failed to compile ASR models: x. Try deleting the models and re-downloading.");
  // Unlike what(), the text form gives the case name with its arguments quoted.
  EXPECT_EQ(AsrModelsError::modelNotFound("a", "/b").textForm(), "modelNotFound(\"a\", \"/b\")");
}

}  // namespace
