#include "speech/tts/neutts/NeuTtsDecoderState.hpp"

#include <gtest/gtest.h>

#include "platform/ml/Half.hpp"
#include "tests/support/NeuTtsForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::neutts;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr std::int64_t layerValues = 4 * 2048 * 128;

// Layer l, value i: (l x 31 + i) mod 97, so every layer and offset is told apart.
float pattern(std::int64_t layer, std::int64_t index, float shift) {
  return static_cast<float>((layer * 31 + index) % 97) + shift;
}

std::shared_ptr<MLMultiArray> cache(float shift, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto array = MLMultiArray::make({28, 1, 4, 2048, 128}, type);
  if (type == MLMultiArrayDataType::float32) {
    float* values = array->data<float>();
    for (std::int64_t l = 0; l < 28; ++l) {
      for (std::int64_t i = 0; i < layerValues; ++i) values[l * layerValues + i] = pattern(l, i, shift);
    }
  }
  return array;
}

NeuTtsSynthesisError synthesisError(const std::function<void()>& body) {
  try {
    body();
  } catch (const NeuTtsSynthesisError& error) {
    return error;
  }
  ADD_FAILURE() << "no synthesis error";
  return NeuTtsSynthesisError::noSpeechGenerated();
}

class NeuTtsDecoderStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testsupport::TempDir("neutts-decode");
    testsupport::writeNeuTtsDecode(*folder_ / "Decode.mlmodelc");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  std::shared_ptr<platform::ml::MLState> freshState() const {
    return platform::ml::MLModel::load(*folder_ / "Decode.mlmodelc")->makeState();
  }
  static testsupport::TempDir* folder_;
};
testsupport::TempDir* NeuTtsDecoderStateTest::folder_ = nullptr;

TEST_F(NeuTtsDecoderStateTest, EveryLayerLandsInItsOwnBuffersInHalfPrecision) {
  const auto state = freshState();
  seedState(*state, *cache(0.0f), *cache(0.5f));
  for (int l = 0; l < 28; ++l) {
    for (const auto& [kind, shift] : {std::pair{"kv_k_", 0.0f}, std::pair{"kv_v_", 0.5f}}) {
      const auto buffer = state->multiArray(kind + std::to_string(l));
      ASSERT_EQ(buffer->dataType(), MLMultiArrayDataType::float16);
      const auto* halves = buffer->data<std::uint16_t>();
      for (std::int64_t i = 0; i < layerValues; i += 4099) {
        ASSERT_EQ(platform::ml::halfToFloat(halves[i]), pattern(l, i, shift)) << kind << l << " at " << i;
      }
      ASSERT_EQ(platform::ml::halfToFloat(halves[layerValues - 1]), pattern(l, layerValues - 1, shift));
    }
  }
}

TEST_F(NeuTtsDecoderStateTest, CachesOfAnotherTypeOrLayoutAreRefusedByName) {
  const auto state = freshState();
  const auto good = cache(0.0f);
  struct Case {
    const char* name;
    std::shared_ptr<MLMultiArray> keys;
    std::shared_ptr<MLMultiArray> values;
    const char* output;
  };
  // The good cache's own bytes seen with the last two axes transposed: every value there, not dense.
  const auto strided = MLMultiArray::wrap(good->dataPointer(), {28, 1, 4, 2048, 128}, MLMultiArrayDataType::float32,
                                          {layerValues, layerValues, 2048 * 128, 1, 2048});
  const Case cases[] = {
      {"half keys", cache(0.0f, MLMultiArrayDataType::float16), good, "kv_k"},
      {"strided values", good, strided, "kv_v"},
      {"too small", MLMultiArray::make({27, 1, 4, 2048, 128}, MLMultiArrayDataType::float32), good, "kv_k"},
  };
  for (const auto& c : cases) {
    const auto error = synthesisError([&] { seedState(*state, *c.keys, *c.values); });
    EXPECT_EQ(error.kind(), NeuTtsSynthesisErrorKind::missingOutput) << c.name;
    EXPECT_EQ(std::string(error.what()), "Model output '" + std::string(c.output) + "' missing or has unexpected type");
  }
}

TEST(NeuTtsFloatBufferTest, ReadsHalfFloatAndStridedArraysAndRefusesOthers) {
  auto half = MLMultiArray::make({2, 2}, MLMultiArrayDataType::float16);
  auto single = MLMultiArray::make({4}, MLMultiArrayDataType::float32);
  for (int i = 0; i < 4; ++i) {
    half->setValue(i, i * 0.5);
    single->setValue(i, -i);
  }
  EXPECT_EQ(floatBuffer(*half), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f}));
  EXPECT_EQ(floatBuffer(*single), (std::vector<float>{0.0f, -1.0f, -2.0f, -3.0f}));
  float storage[6] = {1, 9, 2, 9, 3, 9};
  const auto strided = MLMultiArray::wrap(storage, {3}, MLMultiArrayDataType::float32, {2});
  EXPECT_EQ(floatBuffer(*strided), (std::vector<float>{1, 2, 3}));
  for (const auto type : {MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
    const auto error = synthesisError([&] { floatBuffer(*MLMultiArray::make({1}, type)); });
    EXPECT_EQ(std::string(error.what()), "Model output 'unexpected dataType " +
                                             std::to_string(platform::ml::dataTypeCode(type)) +
                                             "' missing or has unexpected type");
  }
}

}  // namespace
