/*
 * Tests the per-model helpers for speech synthesis directly, below the general lookup by
 * repository. They turn typed options such as precision, placement, bucket length or output
 * capacity into file names and sets, and the tests pin both the exact names and the defaults used
 * when an argument is omitted. Where full sets would be long, only their sizes are checked along
 * with one telling member. The LuxTts test also depends on an environment variable, which it sets
 * anew for each case.
 */
#include "speech/catalog/SynthesisModelNames.hpp"

#include <gtest/gtest.h>

#include "tests/support/TempDir.hpp"

namespace vocastrand::catalog {
namespace {

namespace MN = ModelNames;

TEST(SynthesisModelNamesTest, PocketTtsPlacementAndPrecision) {
  struct Row {
    PocketTtsPrecision precision;
    PocketTtsModelPlacement placement;
    FileSet expected;
  };
  // Precision has no effect on this placement: fp16 and int8 expect the same files. Only the
  // prefill and step models have "_ane" versions; the other three names match the gpu set.
  const FileSet ane{"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                    "mimi_decoder.mlmodelc", "constants_bin"};
  // A single pocket_state model takes the place of the prefill, step and flow decoder files,
  // leaving three entries instead of five.
  const FileSet aneState{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"};
  // The first two positions matter, because the default-argument checks below refer to rows[0] and
  // rows[1]. Add new rows at the end.
  const Row rows[] = {
      {PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
       {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}},
      {PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu,
       {"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}},
      {PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane, ane},
      {PocketTtsPrecision::int8, PocketTtsModelPlacement::ane, ane},
      {PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState, aneState},
      {PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState, aneState},
  };
  for (const Row& row : rows) EXPECT_EQ(MN::PocketTTS::requiredModels(row.precision, row.placement), row.expected);
  // Leaving out the placement means gpu, and leaving out the precision as well means fp16. On gpu,
  // int8 changes one file only, flowlm_stepv2 in place of flowlm_step.
  EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::int8), rows[1].expected);
  EXPECT_EQ(MN::PocketTTS::requiredModels(), rows[0].expected);
  EXPECT_EQ(MN::PocketTTS::flowlmStepFile(PocketTtsPrecision::int8), "flowlm_stepv2.mlmodelc");
  EXPECT_EQ(MN::PocketTTS::flowlmStepFile(PocketTtsPrecision::fp16), "flowlm_step.mlmodelc");
  EXPECT_EQ(MN::PocketTTS::StateFunction::writeState, "write_state");
}

// Lengths must match a bucket exactly. 100 isn't rounded up to 128 but gives an empty set, as do
// zero, negative lengths and 512, so callers have to pick the bucket first.
TEST(SynthesisModelNamesTest, StyleTts2Buckets) {
  const std::pair<int, FileSet> cases[] = {
      {64, {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
      {128, {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
      {256, {"bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}},
      {100, {}}, {512, {}}, {0, {}}, {-64, {}},
  };
  for (const auto& [length, expected] : cases) EXPECT_EQ(MN::StyleTTS2::bucketModels(length), expected) << length;
  EXPECT_EQ(MN::StyleTTS2::requiredModels().size(), 8u);
  // 14 is the 8 default files plus 2 files for each of the 3 buckets.
  EXPECT_EQ(MN::StyleTTS2::allModels().size(), 14u);
}

TEST(SynthesisModelNamesTest, SupertonicVectorEstimators) {
  using MN::Supertonic3::vectorEstimatorFile;
  using MN::Supertonic3::vectorEstimatorName;
  // The arguments are precision, then length, but the name has them the other way round: "int8"
  // and 256 become "_L256_int8". An absent argument leaves out its part together with the
  // underscore.
  EXPECT_EQ(vectorEstimatorName("int8", 256), "VectorEstimator_v2_L256_int8");
  EXPECT_EQ(vectorEstimatorName("fp16", std::nullopt), "VectorEstimator_v2_fp16");
  EXPECT_EQ(vectorEstimatorName(std::nullopt, std::nullopt), "VectorEstimator_v2");
  // Giving either argument moves the file into the VectorEstimatorVariants folder. Only the plain
  // estimator, with neither, sits at the top level.
  EXPECT_EQ(vectorEstimatorFile(std::nullopt, 512), "VectorEstimatorVariants/VectorEstimator_v2_L512.mlmodelc");
  EXPECT_EQ(vectorEstimatorFile(std::nullopt, std::nullopt), "VectorEstimator_v2.mlmodelc");
  EXPECT_EQ(vectorEstimatorFile("", std::nullopt), "VectorEstimatorVariants/VectorEstimator_v2_.mlmodelc");
  // Five shared files plus three fixed-length estimators make 8, and five plus one make 6.
  // "ANE-int8" gets 6 because the match is case-sensitive.
  const std::pair<std::optional<std::string_view>, std::size_t> sizes[] = {
      {"ane-int8", 8u}, {"dyn-fp16", 6u}, {"fp16", 6u}, {std::nullopt, 6u}, {"ANE-int8", 6u}};
  for (const auto& [variant, size] : sizes) EXPECT_EQ(MN::Supertonic3::requiredFiles(variant).size(), size);
  EXPECT_EQ(MN::Supertonic3::requiredFiles(), MN::Supertonic3::requiredFiles(std::nullopt));
  // If the shared set held the default estimator, every variant would require it on top of its
  // own.
  EXPECT_EQ(MN::Supertonic3::sharedModelFiles().count("VectorEstimator_v2.mlmodelc"), 0u);
}

TEST(SynthesisModelNamesTest, LuxTtsPlacementFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    // Empty if the variable is unset or not recognized, which lets a caller tell an explicit "gpu"
    // from the fallback; defaultVariant is "gpu" in both situations. Whitespace is trimmed only at
    // the ends, so "an e" isn't recognized.
    std::optional<std::string> override;
    std::string defaultVariant;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, "gpu"},
      {" ANE\n", "ane", "ane"},
      {"gpu", "gpu", "gpu"},
      {"\r\n Gpu\t", "gpu", "gpu"},
      {"cpu", std::nullopt, "gpu"},
      {"", std::nullopt, "gpu"},
      {"an e", std::nullopt, "gpu"},
  };
  for (const Case& c : cases) {
    testsupport::ScopedEnv lux("VOCASTRAND_LUXTTS_VARIANT", c.value);
    const char* label = c.value ? c.value : "(unset)";
    EXPECT_EQ(MN::LuxTts::variantOverride(), c.override) << label;
    EXPECT_EQ(MN::LuxTts::defaultVariant(), c.defaultVariant) << label;
    EXPECT_EQ(MN::LuxTts::requiredFiles(std::nullopt).count(c.defaultVariant + "/TextEncoder.mlmodelc"), 1u) << label;
    // Four shared files and two from the placement folder.
    EXPECT_EQ(MN::LuxTts::requiredFiles(std::nullopt).size(), 6u) << label;
  }
  // The variant is used as a folder name without being checked against a list, so even an unknown
  // word like "fast" yields paths.
  EXPECT_EQ(MN::LuxTts::textEncoderFile("fast"), "fast/TextEncoder.mlmodelc");
  EXPECT_EQ(MN::LuxTts::fmDecoderFile("fast"), "fast/FmDecoder.mlmodelc");
  EXPECT_EQ(MN::LuxTts::requiredFiles("fast").count("fast/FmDecoder.mlmodelc"), 1u);
}

TEST(SynthesisModelNamesTest, RivaruBrevantChatterboxSets) {
  // Seven model stages, then a vocabulary and a voice file for 9; the Zh set has the g2pw model on
  // top, which makes 10.
  EXPECT_EQ(MN::RivaruAne::requiredCoreMLModels().size(), 7u);
  EXPECT_EQ(MN::RivaruAne::requiredModels().size(), 9u);
  EXPECT_EQ(MN::RivaruAne::requiredModelsJa().size(), 9u);
  EXPECT_EQ(MN::RivaruAne::requiredModelsZh().size(), 10u);
  EXPECT_EQ(MN::RivaruAne::requiredModelsZh().count("g2pw/g2pw.mlmodelc"), 1u);
  EXPECT_EQ(MN::Brevant::synthesizerFile(640), "synthesizer_f640.mlmodelc");
  EXPECT_EQ(MN::Brevant::requiredModels().size(), 9u);

  const FileSet extended = MN::ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // arguments at the commas inside the braces.
  EXPECT_EQ(extended, (FileSet{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                               "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}));
  EXPECT_EQ(MN::ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::standard), MN::ChatterboxNano::requiredModels());
  EXPECT_EQ(fromRawValue<ChatterboxNanoOutputCapacity>(std::string_view("extended")), ChatterboxNanoOutputCapacity::extended);
  EXPECT_EQ(fromRawValue<ChatterboxNanoOutputCapacity>(std::string_view("Extended")), std::nullopt);
  // These lists are vectors, so unlike the sets above, the order of the entries is checked too.
  EXPECT_EQ(MN::Chatterbox::auxFiles(), (std::vector<std::string>{"tables/tables.safetensors", "tables/voice-default.safetensors",
                                                                  "tokenizer/grapheme_mtl_merged_expanded_v1.json"}));
  EXPECT_EQ(MN::ChatterboxNano::auxFiles(),
            (std::vector<std::string>{"tables/tables.safetensors", "tables/voice-default.safetensors", "tokenizer/vocab.json",
                                      "tokenizer/merges.txt", "tokenizer/added_tokens.json"}));
  // The required set leaves out the tokenizer file, so having every listed model doesn't mean the
  // tokenizer is present.
  EXPECT_EQ(MN::NeuTts::requiredModels().count(std::string(MN::NeuTts::tokenizerFile)), 0u);
}

}  // namespace
}  // namespace vocastrand::catalog
