// The streaming Sortformer model set: compute units, the embedded geometry, the output names with
// and without "_out", float16 embeddings, and the model hub.
#include "speech/diarization/SortformerModels.hpp"

#include <gtest/gtest.h>

#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/diarization/SortformerError.hpp"
#include "tests/speech/diarization/SortformerTestSupport.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;
using testsupport::thrownBy;
namespace Names = vocastrand::catalog::ModelNames::Sortformer;
namespace fs = std::filesystem;

// Binary unit, 2^30 bytes. The first case below multiplies by 79 before dividing by 10, because 79
// / 10 on its own is 7 in integer arithmetic and would lose the 0.9 that the expected "7.9GB" text
// depends on.
constexpr std::uint64_t gigabyte = 1073741824ULL;

// The limit is exclusive: a high-context head in fp16 is sent to the CPU at 7.9 GB and at 4 GB,
// while exactly 8 GB gives every compute unit. Palettized precision lifts the rule even at 4 GB,
// and the last two configurations are exempt with as little as 1 GB.
TEST(SortformerModelsTest, LargeFp16HeadsRunOnTheCpuOnSmallMachines) {
  testsupport::RecordingLog log;
  auto palettized = SortformerConfig::highContextV2_1();
  palettized.precision = Names::ModelPrecision::palettized;
  struct Case {
    SortformerConfig config;
    std::uint64_t memory;
    MLComputeUnits expected;
  };
  const Case cases[] = {
      {SortformerConfig::highContextV2_1(), gigabyte * 79 / 10, MLComputeUnits::cpuOnly},
      {SortformerConfig::highContextV2(), gigabyte * 4, MLComputeUnits::cpuOnly},
      {palettized, gigabyte * 4, MLComputeUnits::all},
      {SortformerConfig::highContextV2_1(), gigabyte * 8, MLComputeUnits::all},
      {SortformerConfig::fastV2_1(), gigabyte, MLComputeUnits::all},
      {SortformerConfig::make(), gigabyte, MLComputeUnits::all},
  };
  for (const auto& c : cases) EXPECT_EQ(SortformerModels::recommendedComputeUnits(c.config, c.memory), c.expected);
  // Two of the six cases choose the CPU and each logs one warning, so the choices that keep every
  // unit must stay quiet. The loop runs in table order, which makes the first message the one for
  // the 7.9 GB case.
  const auto warnings = log.messages("SortformerModels");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "Loading large fp16 highContextV2_1 head on 7.9GB device with .cpuOnly to avoid the multi-minute ANE "
            "compile hang (issue #726). Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB "
            "build, or pass computeUnits explicitly to override.");
}

TEST(SortformerModelsTest, DefaultConfigurationFollowsCI) {
  {
    // The inner block ends this override before the next one begins. The second override passes
    // null, so the later expectations do not depend on a CI variable inherited from the machine
    // that runs the tests.
    testsupport::ScopedEnv ci("CI", "true");
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  }
  testsupport::ScopedEnv ci("CI", nullptr);
  EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
  EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
}

TEST(SortformerModelsTest, EmbeddedGeometryNeedsFiveDecimalEntries) {
  const auto config = SortformerConfig::defaultConfig();
  // The "+1" is deliberate: a leading plus sign is accepted and reads as 1. The expected aggregate
  // lists the values in the order chunk, left context, right context, FIFO and speaker cache.
  const std::map<std::string, std::string> good{{"chunk_len", "6"},  {"chunk_left_context", "+1"},
                                                {"chunk_right_context", "7"}, {"fifo_len", "40"},
                                                {"spkcache_len", "188"}};
  // forgedModel writes a model once per key and ignores the options on later calls, so every
  // distinct metadata map needs a key of its own. A reused key would silently test the earlier
  // metadata.
  auto load = [&](const std::string& key, const std::map<std::string, std::string>& metadata) {
    testsupport::SortformerForgeOptions options;
    options.null = true;
    options.creatorDefined = metadata;
    return SortformerModels::load(config, sortformertest::forgedModel(key, options), MLComputeUnits::cpuOnly);
  };
  EXPECT_EQ(load("meta-good", good).embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
  EXPECT_FALSE(load("meta-none", {}).embeddedConfig());
  // A trailing space, an exponent, an empty string, a bare sign and a number too large for 64
  // bits. One bad entry drops the whole embedded geometry, although the other four entries are
  // still good.
  for (const char* bad : {"40 ", "4e1", "", "-", "99999999999999999999"}) {
    auto metadata = good;
    metadata["fifo_len"] = bad;
    // The key becomes part of a folder name, so the bad text is hashed into digits instead of
    // being used as it stands.
    EXPECT_FALSE(load(std::string("meta-bad-") + std::to_string(std::hash<std::string>{}(bad)), metadata).embeddedConfig())
        << bad;
  }
}

TEST(SortformerModelsTest, RunPacksValidCacheFifoAndChunkRowsUnderEveryOutputNaming) {
  const auto config = SortformerConfig::defaultConfig();
  struct Case {
    const char* key;
    bool outSuffix;
    bool float16;
  };
  // The key "out" is shared with the hub test further down, which asks for it with default
  // options. Whichever test runs first in the process writes the model for both, so these options
  // must stay equivalent to the defaults.
  for (const Case c : {Case{"out", true, false}, Case{"plain", false, false}, Case{"half", true, true}}) {
    SCOPED_TRACE(c.key);
    testsupport::SortformerForgeOptions options;
    options.outSuffix = c.outSuffix;
    options.float16Embeddings = c.float16;
    const auto models = SortformerModels::load(config, sortformertest::forgedModel(c.key, options), MLComputeUnits::cpuOnly);
    // Two cache rows and one FIFO row with known leading values; rows past the lengths are ignored.
    std::vector<float> spkcache(5 * 512, 0.0F);
    // The forged model hands back the first four values of a cache or FIFO row as that row's
    // predictions. Row 0 therefore yields 0.1 to 0.4 and row 1 yields 0.5, while a 0.7 in the
    // output would mean that row 2 was read despite the length of 2.
    for (int s = 0; s < 4; ++s) {
      spkcache[static_cast<std::size_t>(s)] = 0.1F * static_cast<float>(s + 1);
      spkcache[static_cast<std::size_t>(512 + s)] = 0.5F;
      spkcache[static_cast<std::size_t>(1024 + s)] = 0.7F;  // past spkcache_lengths
    }
    std::vector<float> fifo(512, 0.25F);
    // A chunk of 30 mel frames: silence (−16) except speaker 1's band in the first 8 frames.
    std::vector<float> chunk(30 * 128, -16.0F);
    const auto band = testsupport::sortformerBandOf(testsupport::sortformerToneHertz()[1]);
    for (int t = 0; t < 8; ++t) chunk[static_cast<std::size_t>(t * 128 + band)] = 0.0F;
    // Valid rows come back packed without gaps: cache in rows 0 and 1, FIFO in row 2, chunk in
    // rows 3 to 6. Speaker s of row r sits at r * 4 + s, so index 13 is row 3, speaker 1, and
    // index 28 is the first row past the valid ones.
    const auto out = models.runMainModel(chunk, 30, spkcache, 2, fifo, 1, config);
    EXPECT_EQ(out.chunkLength, 4);  // ⌈30 / 8⌉
    // The size follows the model's full capacity and not the valid rows: 188 + 40 + 14 = 242 rows
    // of 4 values, or 968.
    ASSERT_EQ(out.predictions.size(), static_cast<std::size_t>((188 + 40 + 14) * 4));
    EXPECT_FLOAT_EQ(out.predictions[0], 0.1F);
    EXPECT_FLOAT_EQ(out.predictions[3], 0.4F);
    EXPECT_FLOAT_EQ(out.predictions[4], 0.5F);
    EXPECT_FLOAT_EQ(out.predictions[8], 0.25F);  // the FIFO row
    EXPECT_GT(out.predictions[13], 0.99F);       // chunk frame 0, speaker 1
    EXPECT_LT(out.predictions[12], 0.01F);
    EXPECT_LT(out.predictions[17], 0.01F);        // chunk frame 1 is silent
    EXPECT_EQ(out.predictions[(3 + 4) * 4], 0.0F);  // past the valid rows
    ASSERT_EQ(out.chunkEmbeddings.size(), static_cast<std::size_t>(14 * 512));
    // Half-precision values just below 1 are about 0.0005 apart, so the float16 model needs the
    // wider tolerance.
    EXPECT_NEAR(out.chunkEmbeddings[1], out.predictions[13], c.float16 ? 1e-3 : 1e-7);
    EXPECT_EQ(out.chunkEmbeddings[4], 0.0F);
  }
}

// The "_out" lengths output has no elements but a usable plain one stands beside it, which leaves
// the embeddings as the output absent under both names. The error reports it by its suffixed name.
TEST(SortformerModelsTest, MissingOutputsAreNamed) {
  testsupport::TempDir dir;
  const auto folder = testsupport::ModelForge(R"(
def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Dict[str, Tensor]:
    return {"speaker_preds": torch.zeros([1, 4]), "chunk_pre_encoder_lengths_out": torch.zeros([0]).int(), "chunk_pre_encoder_lengths": torch.tensor([3]).int()}
)")
                          .input("chunk", platform::ml::MLMultiArrayDataType::float32, {1, 112, 128})
                          .input("chunk_lengths", platform::ml::MLMultiArrayDataType::int32, {1})
                          .input("spkcache", platform::ml::MLMultiArrayDataType::float32, {1, 188, 512})
                          .input("spkcache_lengths", platform::ml::MLMultiArrayDataType::int32, {1})
                          .input("fifo", platform::ml::MLMultiArrayDataType::float32, {1, 40, 512})
                          .input("fifo_lengths", platform::ml::MLMultiArrayDataType::int32, {1})
                          .output("speaker_preds", platform::ml::MLMultiArrayDataType::float32, {1, 4})
                          .output("chunk_pre_encoder_lengths_out", platform::ml::MLMultiArrayDataType::int32, {0})
                          .output("chunk_pre_encoder_lengths", platform::ml::MLMultiArrayDataType::int32, {1})
                          .write(dir / "Missing.mlmodelc");
  const auto config = SortformerConfig::defaultConfig();
  const auto models = SortformerModels::load(config, folder, MLComputeUnits::cpuOnly);
  const auto error = thrownBy<SortformerError>([&] { models.runMainModel({}, 0, {}, 0, {}, 0, config); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Inference failed: Missing chunk_pre_encoder_embs_out");
}

TEST(SortformerModelsTest, HubLoadNeedsAVariantAndFetchesTheBundle) {
  // This call comes before the fake hub is set up, so the failure has to come from the
  // configuration itself and not from a download.
  const auto error = thrownBy<SortformerError>([] { SortformerModels::loadFromHuggingFace(SortformerConfig::make()); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");

  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  // The bundle has to be published under the name that the default configuration resolves to, here
  // the fastV2_1 variant in fp16; under another name the load would not find it.
  const std::string bundle = Names::fileName(Names::Variant::fastV2_1, Names::ModelPrecision::fp16);
  testsupport::publishSortformerModel(hub, sortformertest::forgedModel("out"), bundle);
  const auto models = SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(), home.path(),
                                                            MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.mainModel->folder(), home.path() / "sortformer" / bundle);
  EXPECT_TRUE(fs::exists(home.path() / "sortformer" / bundle / "model.pt"));
}

}  // namespace
