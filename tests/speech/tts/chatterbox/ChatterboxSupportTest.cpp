// Reading model outputs into floats, seeding a decoder's state from prefill caches, and the error
// texts of the engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ml/Half.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxMLSupport.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::tts::chatterbox;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::thrownBy;
namespace Support = ChatterboxMLSupport;

// Element i, counted in logical order, gets start + i, so a reader's result can be written down as
// a plain run of numbers whatever the layout. Empty strides leave the layout to make; given
// strides can leave gaps between rows, which setValue steps over because it takes the logical
// index and not a storage offset.
std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type,
                                     std::vector<std::int64_t> strides, double start) {
  auto array = strides.empty() ? MLMultiArray::make(shape, type) : MLMultiArray::make(shape, type, strides);
  for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, start + static_cast<double>(i));
  return array;
}

// Runs the body and hands back the error's text for comparison. The kind is checked here with a
// non-fatal EXPECT, so the text is still returned and compared when the kind differs. A body that
// does not throw a ChatterboxError yields a marker that equals none of the expected messages, so
// the caller's comparison fails.
std::string failureText(const std::function<void()>& body) {
  const auto error = thrownBy<ChatterboxError>(body);
  if (!error) return "<no ChatterboxError>";
  EXPECT_EQ(error->kind(), ChatterboxErrorKind::processingFailed);
  return error->what();
}

TEST(ChatterboxSupportTest, FloatBufferReadsDenseAndPaddedRows) {
  // Both arrays hold the same twelve values, 0.5 to 11.5. The dense one has rows four apart; the
  // padded one has rows five apart, which leaves one unused slot after every row. The same
  // expected vector therefore has to come out of two different storage layouts.
  const auto dense = filled({1, 3, 4}, MLMultiArrayDataType::float32, {12, 4, 1}, 0.5);
  const auto padded = filled({1, 3, 4}, MLMultiArrayDataType::float32, {16, 5, 1}, 0.5);
  std::vector<float> expected;
  for (int i = 0; i < 12; ++i) expected.push_back(0.5f + static_cast<float>(i));
  EXPECT_EQ(Support::floatBuffer(*dense), expected);
  EXPECT_FALSE(padded->isDense());
  EXPECT_EQ(Support::floatBuffer(*padded), expected);
  // Padding is never read: poison it and read again.
  float* storage = padded->data<float>();
  // Row r keeps its values at offsets 5r to 5r + 3, so this writes the gaps at 4, 9 and 14. A
  // reader that copied twelve consecutive floats would return -999 as its fifth value.
  for (int row = 0; row < 3; ++row) storage[row * 5 + 4] = -999.0f;
  EXPECT_EQ(Support::floatBuffer(*padded), expected);

  // Two rows of two with a row stride of 3 put the elements at offsets 0, 1, 3 and 4, so the
  // half-precision path meets padding too. 65504 is the largest finite float16, and all four
  // values are exact in that type, which permits an equality check without tolerance.
  auto half = MLMultiArray::make({2, 2}, MLMultiArrayDataType::float16, {3, 1});
  const float halves[] = {1.0f, 65504.0f, -0.25f, 0.0f};
  for (int i = 0; i < 4; ++i) half->setValue(i, halves[i]);
  EXPECT_EQ(Support::floatBuffer(*half), (std::vector<float>{1.0f, 65504.0f, -0.25f, 0.0f}));
}

TEST(ChatterboxSupportTest, FloatBufferRefusesStridesAndTypesItCannotRead) {
  // An innermost stride of 2 puts a gap between neighbours inside a row. Padding after a row is
  // accepted, but this layout is refused, and the message lists the full strides.
  const auto strided = filled({2, 3}, MLMultiArrayDataType::float32, {6, 2}, 0);
  EXPECT_EQ(failureText([&] { Support::floatBuffer(*strided); }),
            "Chatterbox synthesis failed: innermost stride [6, 2] unsupported");
  // The layout is left to make here, so the element type is the sole reason to refuse. The message
  // gives the type as its number, 131104 for int32 and 65600 for float64 below.
  const auto ints = filled({2}, MLMultiArrayDataType::int32, {}, 1);
  EXPECT_EQ(failureText([&] { Support::floatBuffer(*ints); }),
            "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
  // Being a floating-point type is not enough: float64 is refused rather than narrowed to float.
  const auto doubles = filled({2}, MLMultiArrayDataType::float64, {}, 1);
  EXPECT_EQ(failureText([&] { Support::floatBuffer(*doubles); }),
            "Chatterbox synthesis failed: unexpected MLMultiArray dataType 65600");
}

// Seeding needs a real state object, so the fixture writes a small model to a temporary directory,
// loads it and makes a state from it. The forward function merely passes x through; what matters
// is the set of declared kv_k_ and kv_v_ buffers, whose names, types and sizes seedState has to
// match.
class ChatterboxSeedStateTest : public ::testing::Test {
 protected:
  // A decoder with two layers of four float16 values per cache, and optionally a third layer whose
  // buffers are declared with `thirdLayerType` and `thirdLayerShape`.
  std::shared_ptr<platform::ml::MLState> state(MLMultiArrayDataType thirdLayerType = MLMultiArrayDataType::float16,
                                               std::vector<std::int64_t> thirdLayerShape = {}) {
    // The vector's emptiness decides, not the element count: {} gives two layers, while {0} gives
    // a third layer whose buffers have no elements.
    const bool third = !thirdLayerShape.empty();
    std::string args;
    // Every cache buffer shows up twice, as a parameter of forward here and as a state declaration
    // below, so the layer count has to agree in both places.
    for (int l = 0; l < (third ? 3 : 2); ++l) args += ", kv_k_" + std::to_string(l) + ": Tensor, kv_v_" + std::to_string(l) + ": Tensor";
    testsupport::ModelForge forge("def forward(self, x: Tensor" + args + ") -> Dict[str, Tensor]:\n    return {\"y\": x}\n");
    forge.input("x", MLMultiArrayDataType::float32, {1}).output("y", MLMultiArrayDataType::float32, {1});
    // Shape {2, 2} holds four values, the per-layer count that most calls to seedState below pass
    // as their last argument.
    for (int l = 0; l < 2; ++l) {
      forge.state("kv_k_" + std::to_string(l), MLMultiArrayDataType::float16, {2, 2});
      forge.state("kv_v_" + std::to_string(l), MLMultiArrayDataType::float16, {2, 2});
    }
    if (third) {
      forge.state("kv_k_2", thirdLayerType, thirdLayerShape);
      forge.state("kv_v_2", thirdLayerType, thirdLayerShape);
    }
    // The fixture keeps the model, so it outlives the state that the test body holds in a local
    // variable.
    model_ = MLModel::load(forge.write(dir_ / "Decode.mlmodelc"));
    return model_->makeState();
  }
  // Goes through the array's own indexing instead of floatBuffer, so what the tests see in the
  // buffers does not depend on the reader under test. Widening float16 to float loses nothing.
  static std::vector<float> halves(const platform::ml::MLState& state, const std::string& name) {
    const auto array = state.multiArray(name);
    std::vector<float> values;
    for (std::int64_t i = 0; i < array->count(); ++i) values.push_back(static_cast<float>((*array)[i]));
    return values;
  }

  // Members are destroyed in reverse order, so the model is released before the directory it was
  // loaded from. Keep dir_ declared first.
  testsupport::TempDir dir_;
  std::shared_ptr<MLModel> model_;
};

TEST_F(ChatterboxSeedStateTest, CopiesEachLayersSliceIntoItsNamedBuffer) {
  auto decoderState = state();
  // Keys as float32 with padded rows, values as float16.
  const auto keys = filled({2, 4}, MLMultiArrayDataType::float32, {6, 1}, 1);
  // A flat run of eight with no layer axis: slices are cut by count, so layer l takes elements 4l
  // to 4l + 3 whatever the shape. The keys above need their padding removed first, because storage
  // offset 4, where layer 1 would start in a raw copy, is a gap.
  const auto values = filled({8}, MLMultiArrayDataType::float16, {}, -4);
  Support::seedState(*decoderState, *keys, *values, 2, 4);
  EXPECT_EQ(halves(*decoderState, "kv_k_0"), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(halves(*decoderState, "kv_k_1"), (std::vector<float>{5, 6, 7, 8}));
  EXPECT_EQ(halves(*decoderState, "kv_v_0"), (std::vector<float>{-4, -3, -2, -1}));
  EXPECT_EQ(halves(*decoderState, "kv_v_1"), (std::vector<float>{0, 1, 2, 3}));
}

// All checks have to come before the first write. A decoder seeded in part would carry some layers
// from the prefill and leave others at their initial zeros.
TEST_F(ChatterboxSeedStateTest, RefusesShortOutputsAndUnavailableBuffersBeforeWritingAnything) {
  auto decoderState = state(MLMultiArrayDataType::float16, {0});
  const auto keys = filled({12}, MLMultiArrayDataType::float32, {}, 1);
  const auto values = filled({12}, MLMultiArrayDataType::float32, {}, 1);
  // Two layers of four need eight values, so seven is one short. The other sources hold twelve,
  // enough for three layers, and a source longer than needed is accepted.
  const auto shortValues = filled({7}, MLMultiArrayDataType::float32, {}, 1);
  const auto ints = filled({12}, MLMultiArrayDataType::int32, {}, 1);
  EXPECT_EQ(failureText([&] { Support::seedState(*decoderState, *keys, *shortValues, 2, 4); }),
            "Chatterbox synthesis failed: prefill output kv_v holds 7 values, expected at least 8");
  // Twelve integers satisfy the length check, which leaves the type as the cause.
  EXPECT_EQ(failureText([&] { Support::seedState(*decoderState, *ints, *values, 2, 4); }),
            "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
  // Layer 2's buffers hold no bytes: decoding on them would run on zeros.
  EXPECT_EQ(failureText([&] { Support::seedState(*decoderState, *keys, *values, 3, 4); }),
            "Chatterbox synthesis failed: state buffer kv_k_2 unavailable");
  // Layer 0 has usable buffers and would now hold 1, 2, 3, 4 if seeding had copied layer by layer
  // and met the unusable layer 2 last. The zeros show that the target buffers are examined before
  // copying begins.
  EXPECT_EQ(halves(*decoderState, "kv_k_0"), (std::vector<float>{0, 0, 0, 0}));
  // A buffer the model does not declare.
  EXPECT_EQ(failureText([&] { Support::seedState(*decoderState, *keys, *values, 3, 3); }),
            "Chatterbox synthesis failed: state buffer kv_k_2 unavailable");
}

TEST_F(ChatterboxSeedStateTest, RefusesBuffersOfAnotherType) {
  // Four elements are the right size for layer 2, so the buffer's float32 type alone makes it
  // unavailable. The source type is free to differ from the buffer's, as the float32 keys in the
  // copying test show, but the buffer itself has to be float16.
  auto decoderState = state(MLMultiArrayDataType::float32, {2, 2});
  const auto keys = filled({12}, MLMultiArrayDataType::float32, {}, 1);
  EXPECT_EQ(failureText([&] { Support::seedState(*decoderState, *keys, *keys, 3, 4); }),
            "Chatterbox synthesis failed: state buffer kv_k_2 unavailable");
}

// These strings reach users, so the full wording is fixed, down to the language list and its
// order. The generationTooLong case also fixes a conversion: the seconds come from the budget and
// not from the generated count, at 25 tokens per second, so 500 gives 20.0 while 520 would give
// 20.8.
TEST(ChatterboxErrorTest, DescriptionsOfEveryCase) {
  const std::pair<ChatterboxError, std::string> cases[] = {
      {ChatterboxError::downloadFailed("x"), "Chatterbox download failed: x"},
      {ChatterboxError::modelNotFound("m"), "Chatterbox model not found: m"},
      {ChatterboxError::malformedAsset("tables.safetensors: truncated header"),
       "Chatterbox asset is malformed: tables.safetensors: truncated header"},
      {ChatterboxError::unsupportedLanguage("zh"),
       "Chatterbox language 'zh' is not supported by the grapheme frontend yet (needs language-specific text "
       "preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr"},
      {ChatterboxError::textTooLong(221, 220),
       "Text tokenizes to 221 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
       "conditioning); split the text"},
      {ChatterboxError::generationTooLong(520, 500),
       "Generated 520 speech tokens but the usable budget is 500 \u2248 20.0 s of audio (the flow bucket minus the "
       "voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
      {ChatterboxError::processingFailed("models unavailable"), "Chatterbox synthesis failed: models unavailable"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(std::string(error.what()), text);
  // textForm is a second rendering beside what(): the case name with its arguments, without the
  // sentence around them.
  EXPECT_EQ(ChatterboxError::textTooLong(221, 220).textForm(), "textTooLong(221, 220)");
  // The budget is the second argument, 350; the first, 351, is the count that exceeded it.
  EXPECT_EQ(ChatterboxError::generationTooLong(351, 350).budget(), 350);
}

}  // namespace
