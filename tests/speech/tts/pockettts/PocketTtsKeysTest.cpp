/*
 * Checks how a model's output names are sorted into cache, position and flow-LM keys, and how they
 * are put in layer order. The discovery tests mostly pass hand-made descriptions from outputs(),
 * so no model has to be loaded; the last one reads a forged flow-LM. Shapes decide which role an
 * output has, and the numbers in the names decide the order. Refusals are caught by
 * discoveryFailure, which lets a test look at their kind, text and model name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/tts/pockettts/PocketTtsLayerKeys.hpp"
#include "tests/support/PocketTtsForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
using platform::ml::MLFeatureDescription;
using platform::ml::MLFeatureType;
using platform::ml::MLModelDescription;
using platform::ml::MLMultiArrayConstraint;
using Kind = PocketTtsLayerKeys::ModelKind;
using ErrorKind = PocketTtsLayerKeys::DiscoveryErrorKind;
using Names = std::vector<std::string>;

// The joined cache layout, with keys and values along the leading dimension of 2, then 512 slots
// of 16 × 64 floats.
const std::vector<std::int64_t> cacheShape{2, 1, 512, 16, 64};

// A description holding only outputs: multi-arrays of the given shapes, and `scalars` int64 outputs.
MLModelDescription outputs(const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& arrays,
                           const Names& scalars = {}) {
  MLModelDescription description;
  // Outputs are stored by name, so a name given twice would keep the later shape and lower the
  // count a test means to set up.
  for (const auto& [name, shape] : arrays) {
    MLFeatureDescription feature;
    feature.name = name;
    MLMultiArrayConstraint constraint;
    constraint.shape = shape;
    feature.multiArrayConstraint = constraint;
    description.outputDescriptionsByName[name] = feature;
  }
  // Scalars get a type but no array constraint, which makes discovery cope with an output that has
  // no shape to compare.
  for (const auto& name : scalars) {
    MLFeatureDescription feature;
    feature.name = name;
    feature.type = MLFeatureType::int64;
    description.outputDescriptionsByName[name] = feature;
  }
  return description;
}

// An empty result means that discovery succeeded. Other exception types are not caught here and
// fail the calling test, so an unrelated error cannot pass for a refusal.
std::optional<PocketTtsLayerKeys::DiscoveryError> discoveryFailure(const std::function<void()>& discover) {
  try {
    discover();
  } catch (const PocketTtsLayerKeys::DiscoveryError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(PocketTtsKeysTest, SortsCacheOutputsByLayerAndPositionsByTrailingNumber) {
  // Both groups are given out of order. As text, p10 and p11 would come before p9, so the expected
  // order needs the numbers. "latent" and "count" fit no role and must be passed over without an
  // error.
  const auto description = outputs({{"new_cache_5_x", cacheShape},
                                    {"new_cache_1_x", cacheShape},
                                    {"new_cache_3_x", cacheShape},
                                    {"p10", {1}},
                                    {"p9", {1}},
                                    {"p11", {1}},
                                    {"hidden", {1, 1, 1024}},
                                    {"eos", {1, 1, 1}},
                                    {"latent", {1, 1, 32}}},
                                   {"count"});
  const auto keys = PocketTtsLayerKeys::discover(description, Kind::flowLM, 3, "flowlm_step");
  EXPECT_EQ(keys.cacheKeys, (Names{"new_cache_1_x", "new_cache_3_x", "new_cache_5_x"}));
  EXPECT_EQ(keys.positionKeys, (Names{"p9", "p10", "p11"}));
  EXPECT_EQ(keys.transformerOut, "hidden");
  EXPECT_EQ(keys.eosLogit, "eos");
  EXPECT_FALSE(keys.vCacheKeys);

  // Same index: by name; no "new_cache_" prefix or no number: last, by name.
  const auto tied = PocketTtsLayerKeys::discover(
      outputs({{"zeta", cacheShape}, {"new_cache_2_a", cacheShape}, {"new_cache_1_a", cacheShape}, {"alpha", cacheShape},
               {"q", {1}}, {"r", {1}}, {"pos_1", {1}}, {"pos_0", {1}}}),
      Kind::conditioner, 4, "cond_prefill");
  // The numbers 1 and 2 both belong to layer 0, as (1 - 1) / 2 and (2 - 1) / 2 are 0 in whole
  // numbers, so the name breaks the tie.
  EXPECT_EQ(tied.cacheKeys, (Names{"new_cache_1_a", "new_cache_2_a", "alpha", "zeta"}));
  EXPECT_EQ(tied.positionKeys, (Names{"pos_0", "pos_1", "q", "r"}));
}

TEST(PocketTtsKeysTest, ConditionerKeysDropTheFlowOutputs) {
  // The shapes of "hidden" and "eos" are those the flow-LM test above recognises, so it is the
  // model kind that leaves the two keys empty.
  const auto keys = PocketTtsLayerKeys::discover(
      outputs({{"new_cache_1_k", cacheShape}, {"pos", {1}}, {"hidden", {1, 1, 1024}}, {"eos", {1, 1, 1}}}),
      Kind::conditioner, 1, "cond_prefill");
  EXPECT_EQ(keys.cacheKeys, (Names{"new_cache_1_k"}));
  EXPECT_FALSE(keys.transformerOut);
  EXPECT_FALSE(keys.eosLogit);
}

TEST(PocketTtsKeysTest, ReportsTheFirstFailedCheck) {
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> six;
  for (int i = 0; i < 6; ++i) {
    // Layer i gets the odd number 2i + 1, so six layers are named 1, 3, 5, 7, 9 and 11.
    six.push_back({"new_cache_" + std::to_string(2 * i + 1) + "_k", cacheShape});
    six.push_back({"position_" + std::to_string(i), {1}});
  }
  auto sevenCaches = six;
  // Seven caches also disagree with the six positions, yet the expected text is about the layer
  // count, so that check has to come first.
  sevenCaches.push_back({"new_cache_13_k", cacheShape});
  auto fivePositions = six;
  // Each pass of the loop pushed a cache and then a position, so element 1 is position_0.
  fivePositions.erase(fivePositions.begin() + 1);
  auto noLogit = six;
  // Caches and positions are complete here, so discovery gets as far as the flow-LM outputs and
  // finds just one of the two.
  noLogit.push_back({"hidden", {1, 1, 1024}});

  struct Case {
    MLModelDescription description;
    Kind kind;
    std::string model;
    ErrorKind error;
    std::string text;
  };
  const std::vector<Case> cases{
      {outputs(sevenCaches), Kind::conditioner, "cond_prefill", ErrorKind::shapeMismatch,
       "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 7"},
      {outputs(fivePositions), Kind::conditioner, "cond_prefill", ErrorKind::positionMismatch,
       "PocketTTS layer-key discovery on cond_prefill: 6 cache outputs but 5 position outputs"},
      {outputs(noLogit), Kind::flowLM, "flowlm_step", ErrorKind::missingFlowLMOutputs,
       "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)"},
  };
  for (const auto& c : cases) {
    const auto error = discoveryFailure([&] { PocketTtsLayerKeys::discover(c.description, c.kind, 6, c.model); });
    // Must be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->kind(), c.error);
    EXPECT_EQ(std::string(error->what()), c.text);
    EXPECT_EQ(error->modelName(), c.model);
  }
  // The unchanged list is accepted, so each refusal above comes from the one change made to it.
  EXPECT_FALSE(discoveryFailure([&] { PocketTtsLayerKeys::discover(outputs(six), Kind::conditioner, 6, "cond_prefill"); }));
}

TEST(PocketTtsKeysTest, NeuralEngineKeysAreFixed) {
  // No model is passed in: these names are built from the layer count and the kind, with layers
  // numbered from 0 without gaps.
  const auto flow = PocketTtsLayerKeys::aneKeys(2, Kind::flowLM);
  EXPECT_EQ(flow.cacheKeys, (Names{"new_k_cache0", "new_k_cache1"}));
  EXPECT_EQ(flow.vCacheKeys, (Names{"new_v_cache0", "new_v_cache1"}));
  EXPECT_EQ(flow.positionKeys, (Names{"new_position0", "new_position1"}));
  EXPECT_EQ(flow.transformerOut, "transformer_out");
  EXPECT_EQ(flow.eosLogit, "is_eos");
  const auto conditioner = PocketTtsLayerKeys::aneKeys(2, Kind::conditioner);
  EXPECT_EQ(conditioner.cacheKeys, flow.cacheKeys);
  EXPECT_FALSE(conditioner.transformerOut);
  EXPECT_FALSE(conditioner.eosLogit);
  const auto none = PocketTtsLayerKeys::aneKeys(0, Kind::flowLM);
  // With no layers the value-cache list is present but empty. That differs from discovery on the
  // joined layout, where it is absent.
  EXPECT_TRUE(none.cacheKeys.empty() && none.vCacheKeys->empty() && none.positionKeys.empty());
}

TEST(PocketTtsKeysTest, ReadsLayerIndicesAndTrailingNumbers) {
  // The index is (n - 1) / 2, so 47 gives 23 and -3 gives -4 / 2 = -2. A name needs the prefix, a
  // number and a further part after it; "new_cache_5" stops at the number and has no index. A
  // number too large for 64 bits also gives none and does not wrap round.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> layers{
      {"new_cache_1_k", 0},  {"new_cache_2_v", 0},  {"new_cache_3_k", 1}, {"new_cache_47_x", 23},
      {"new_cache_5", {}},   {"new_cache__k", {}},  {"cache_3_k", {}},    {"new_cache_x_k", {}},
      {"new_cache_-3_k", -2}, {"new_cache_99999999999999999999_k", {}},
  };
  for (const auto& [name, index] : layers) EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex(name), index) << name;
  // The digits must be the very end of the name, so "var_7a" has no trailing number, and digits
  // outside ASCII do not count. An overflowing number is treated as missing.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> numbers{
      {"position_12", 12}, {"var_7a", {}}, {"123", 123}, {"p", {}}, {"x\u0663", {}},  // ARABIC-INDIC THREE
      {"v99999999999999999999", {}},
  };
  for (const auto& [name, number] : numbers) EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(name), number) << name;
}

TEST(PocketTtsKeysTest, DiscoversAForgedFlowLMWhoseOutputNamesSortOutOfLayerOrder) {
  testsupport::TempDir dir;
  const auto model = platform::ml::MLModel::load(testsupport::writePocketTtsFlowLM(dir / "flowlm_step.mlmodelc", 100));
  const auto keys = PocketTtsLayerKeys::discover(*model, Kind::flowLM, 6, "flowlm_step");
  // Sorted as text, new_cache_11_k would come second, ahead of new_cache_3_k. The same holds for
  // the positions, where var_13 would precede var_3.
  EXPECT_EQ(keys.cacheKeys, (Names{"new_cache_1_k", "new_cache_3_k", "new_cache_5_k", "new_cache_7_k", "new_cache_9_k",
                                   "new_cache_11_k"}));
  EXPECT_EQ(keys.positionKeys, (Names{"var_3", "var_13", "var_23", "var_33", "var_43", "var_53"}));
  EXPECT_EQ(keys.transformerOut, "var_2001");
  EXPECT_EQ(keys.eosLogit, "var_2003");
  // The same model is refused when 24 layers are asked for, so the caller's layer count is
  // enforced and not replaced by what was found.
  const auto error = discoveryFailure([&] { PocketTtsLayerKeys::discover(*model, Kind::flowLM, 24, "flowlm_step"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()), "PocketTTS layer-key discovery on flowlm_step: expected 24 cache outputs, found 6");
}

}  // namespace
