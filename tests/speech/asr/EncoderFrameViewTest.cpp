// The strided encoder frame view, the prediction-output normalisation and the decoder state.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ml/MLFeature.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/EncoderFrameView.hpp"
#include "speech/asr/TdtDecoderState.hpp"
#include "speech/asr/TdtModelInference.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// A [1, a, b] float32 array whose element (0, i, j) is 1000 i + j.
std::shared_ptr<MLMultiArray> indexed(std::int64_t a, std::int64_t b, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  // Elements are written through the flat row-major index i * b + j. Float32 holds whole numbers
  // exactly up to 2^24, so even the largest value used here, 1000 * 1023 + 187 = 1023187, can be
  // compared with ==. With b above 1000 the values are not unique: (7, 1023) and (8, 23) both hold
  // 8023.
  auto array = MLMultiArray::make({1, a, b}, type);
  for (std::int64_t i = 0; i < a; ++i) {
    for (std::int64_t j = 0; j < b; ++j) array->setValue(i * b + j, static_cast<double>(1000 * i + j));
  }
  return array;
}

// The message of the ASRError::processingFailed that `body` throws.
std::string processingMessage(const std::function<void()>& body) {
  // A body that throws nothing yields "(no error)", so the caller's comparison fails with a
  // readable text. The kind check is not fatal, and the message still reaches the caller.
  const auto error = testsupport::thrownBy<ASRError>(body);
  if (!error) return "(no error)";
  EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
  return error->message();
}

TEST(EncoderFrameView, FindsTheTimeAxisAndExposesTheValidFrames) {
  // Axis 1 has the expected hidden size, so time is axis 2. In row-major order neighbouring frames
  // are then 1 element apart and neighbouring features 188 apart. The valid length 150 is below
  // the 188 stored frames and becomes the count.
  const EncoderFrameView hiddenFirst(indexed(1024, 188), 150, 1024);
  EXPECT_EQ(hiddenFirst.timeAxis(), 2);
  EXPECT_EQ(hiddenFirst.hiddenAxis(), 1);
  EXPECT_EQ(hiddenFirst.count(), 150);
  EXPECT_EQ(hiddenFirst.timeStride(), 1);
  EXPECT_EQ(hiddenFirst.hiddenStride(), 188);
  EXPECT_EQ(hiddenFirst.timeBaseOffset(), 0);
  // Here the requested length, 500, exceeds the 188 frames in the shape, so the count is capped at
  // 188.
  const EncoderFrameView timeFirst(indexed(188, 1024), 500, 1024);
  EXPECT_EQ(timeFirst.timeAxis(), 1);
  EXPECT_EQ(timeFirst.hiddenAxis(), 2);
  EXPECT_EQ(timeFirst.count(), 188);
  // Both axes of the hidden size: axis 1 is the hidden one.
  EXPECT_EQ(EncoderFrameView(indexed(4, 4), 4, 4).hiddenAxis(), 1);

  std::vector<float> frame(1024);
  hiddenFirst.copyFrame(7, frame.data(), 1);
  // This copy overwrites the previous one, so the next two checks read the time-first view: frame
  // 7 is row 7, from 7000 to 7000 + 1023.
  timeFirst.copyFrame(7, frame.data() + 0, 1);
  EXPECT_EQ(frame[0], 7000.0F);
  EXPECT_EQ(frame[1023], 7000.0F + 1023);
  // Copied again from the hidden-first view, where frame 7 is a column: feature k is 1000 k + 7,
  // which ends at 1023007.
  hiddenFirst.copyFrame(7, frame.data(), 1);
  EXPECT_EQ(frame[0], 7.0F);
  EXPECT_EQ(frame[1023], 1023000.0F + 7);
}

TEST(EncoderFrameView, RefusesBadOutputsWithTheirMessages) {
  struct Case {
    std::function<void()> build;
    std::string message;
  };
  // Each entry breaks one rule and leaves the checks before it satisfied, except the
  // shape-before-type entry, which breaks two to fix their order. The type message prints the
  // numeric value of the element type.
  const std::vector<Case> cases = {
      {[] { EncoderFrameView(indexed(1024, 188), 0, 1024); }, "Encoder output has no frames"},
      {[] { EncoderFrameView(MLMultiArray::make({2, 1024, 188}, MLMultiArrayDataType::float32), 10, 1024); },
       "Unsupported batch dimension: 2"},
      {[] { EncoderFrameView(MLMultiArray::make({1024, 188}, MLMultiArrayDataType::float32), 10, 1024); },
       "Invalid encoder output shape: [1024, 188]"},
      {[] { EncoderFrameView(indexed(512, 188), 10, 1024); }, "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
      {[] { EncoderFrameView(indexed(1024, 188, MLMultiArrayDataType::float16), 10, 1024); },
       "Unsupported encoder output type: 65552"},
      // The shape is checked before the element type.
      {[] { EncoderFrameView(MLMultiArray::make({2, 4, 4}, MLMultiArrayDataType::float16), 10, 4); },
       "Unsupported batch dimension: 2"},
      {[] {
         std::vector<float> frame(1024);
         // Frame 150 exists in the array, which stores 188, but lies past the valid length. The
         // bound is the count, not the shape.
         EncoderFrameView(indexed(1024, 188), 150, 1024).copyFrame(150, frame.data(), 1);
       },
       "Encoder frame index out of range: 150"},
      {[] {
         std::vector<float> frame(1024);
         EncoderFrameView(indexed(1024, 188), 150, 1024).copyFrame(-1, frame.data(), 1);
       },
       "Encoder frame index out of range: -1"},
      {[] {
         std::vector<float> storage(16);
         std::vector<float> frame(4);
         // Both axes have size 4, so axis 1 counts as the hidden one and its stride, 0, is the one
         // refused.
         EncoderFrameView(storage.data(), {1, 4, 4}, {16, 0, 1}, 4, 4).copyFrame(0, frame.data(), 1);
       },
       "Invalid hidden stride: 0"},
      {[] {
         std::vector<float> storage(16);
         std::vector<float> frame(4);
         // The hidden stride is a valid 1 here, which leaves the destination stride, 2^33 and too
         // large for 32 bits, as the reason for the refusal.
         EncoderFrameView(storage.data(), {1, 4, 4}, {16, 1, 4}, 4, 4).copyFrame(0, frame.data(), std::int64_t(1) << 33);
       },
       "Destination stride exceeds supported range"},
  };
  for (const Case& c : cases) EXPECT_EQ(processingMessage(c.build), c.message);
}

// A hand-made view of frames stored last-first (time stride negative) with their features
// reversed too: frame t's feature k is 10 t + k.
TEST(EncoderFrameView, ReadsNegativeStridesFromTheFarEnd) {
  constexpr std::int64_t frames = 3, hidden = 4;
  std::vector<float> storage(frames * hidden);
  for (std::int64_t t = 0; t < frames; ++t) {
    // Worked example: t = 1, k = 2 goes to index (3 - 1 - 1) * 4 + (4 - 1 - 2) = 5 and holds 12.
    for (std::int64_t k = 0; k < hidden; ++k) storage[(frames - 1 - t) * hidden + (hidden - 1 - k)] = 10.0F * t + k;
  }
  // The pointer is the lowest address of the storage, not the first logical element; the view has
  // to work out where frame 0 begins from the negative strides.
  const EncoderFrameView view(storage.data(), {1, frames, hidden}, {frames * hidden, -hidden, -1}, frames, hidden);
  // Frame 0 is the last row, at offset 4 * 2 = 8. Its feature 0 is 3 elements further on, at index
  // 11, because the hidden stride is negative too.
  EXPECT_EQ(view.timeBaseOffset(), hidden * (frames - 1));
  for (std::int64_t t = 0; t < frames; ++t) {
    // The -1 filler occurs in no frame, so a write into a gap between the strided features would
    // show.
    std::vector<float> destination(2 * hidden, -1.0F);
    view.copyFrame(t, destination.data(), 2);
    for (std::int64_t k = 0; k < hidden; ++k) {
      EXPECT_EQ(destination[2 * k], 10.0F * t + k) << t << "," << k;
      EXPECT_EQ(destination[2 * k + 1], -1.0F);  // the destination stride leaves the gaps alone
    }
  }
}

TEST(EncoderFrameView, AFrameMajorCopyReadsEveryValidFrameAsTheViewItCameFrom) {
  std::vector<float> reversed(3 * 20);  // negative strides on both axes: frame t, feature k
  for (std::int64_t t = 0; t < 3; ++t) {
    // Shape [1, 20, 3] with hidden stride -3 and time stride -1. For t = 1, k = 4 the index is 15
    // * 3 + 1 = 46, which holds 104.
    for (std::int64_t k = 0; k < 20; ++k) reversed[(19 - k) * 3 + (2 - t)] = 100.0F * t + k;
  }
  struct Case {
    const char* name;
    EncoderFrameView view;
  };
  const std::vector<Case> cases{
      {"[1, hidden, T], 150 of 188 frames valid", EncoderFrameView(indexed(1024, 188), 150, 1024)},
      {"T equal to the hidden size", EncoderFrameView(indexed(20, 20), 20, 20)},
      {"negative strides", EncoderFrameView(reversed.data(), {1, 20, 3}, {60, -3, -1}, 3, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EncoderFrameView copy = c.view.frameMajor();
    EXPECT_EQ(copy.count(), c.view.count());
    EXPECT_EQ(copy.hiddenSize(), c.view.hiddenSize());
    EXPECT_EQ(copy.hiddenStride(), 1);
    // The hidden strides of the three views are 188, 20 and -3. None is 1, so frameMajor() has to
    // build new storage for each.
    EXPECT_NE(copy.basePointer(), c.view.basePointer());
    const auto hidden = static_cast<std::size_t>(c.view.hiddenSize());
    for (std::int64_t t = 0; t < c.view.count(); ++t) {
      std::vector<float> expected(hidden), actual(hidden);
      c.view.copyFrame(t, expected.data(), 1);
      copy.copyFrame(t, actual.data(), 1);
      // A fatal check, so a wrong layout stops at its first bad frame instead of reporting each
      // one.
      ASSERT_EQ(actual, expected) << "frame " << t;
    }
    // The copy keeps the valid count as its bound, so the index one past the end is refused there
    // as well.
    EXPECT_THROW(copy.copyFrame(c.view.count(), std::vector<float>(hidden).data(), 1), ASRError);
  }
  // Features already side by side: the view itself, nothing copied.
  const EncoderFrameView timeFirst(indexed(188, 1024), 188, 1024);
  EXPECT_EQ(timeFirst.frameMajor().basePointer(), timeFirst.basePointer());
}

TEST(TdtModelInference, NormalizesEitherDecoderLayoutIntoTheJointInput) {
  // The two inputs are [1, 640, 1] holding 1000 k and [1, 1, 640] holding k. The different values
  // show which source a result was read from.
  const auto columnMajor = indexed(640, 1);
  const auto rowMajor = indexed(1, 640);
  const auto first = TdtModelInference::normalizeDecoderProjection(*columnMajor);
  EXPECT_EQ(first->shape(), (std::vector<std::int64_t>{1, 640, 1}));
  const auto destination = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
  // A prepared destination is filled and handed back as the same array; without one, the call
  // returns an array of its own.
  const auto second = TdtModelInference::normalizeDecoderProjection(*rowMajor, destination);
  EXPECT_EQ(second, destination);
  for (std::int64_t k = 0; k < 640; ++k) {
    EXPECT_EQ((*first)[k], 1000.0 * k);
    EXPECT_EQ((*second)[k], static_cast<double>(k));
  }

  struct Case {
    std::shared_ptr<MLMultiArray> projection;
    std::shared_ptr<MLMultiArray> destination;
    std::string message;
  };
  // The first five entries have a bad projection and no destination. The last two have a valid
  // projection and a bad destination: one has the wrong shape, while the other has the right shape
  // but the wrong element type, and the message still reports the shape.
  const std::vector<Case> cases = {
      {MLMultiArray::make({640, 1}, MLMultiArrayDataType::float32), nullptr, "Invalid decoder projection rank: [640, 1]"},
      {MLMultiArray::make({2, 640, 1}, MLMultiArrayDataType::float32), nullptr, "Unsupported decoder batch dimension: 2"},
      {MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float16), nullptr, "Unsupported decoder projection type: 65552"},
      {MLMultiArray::make({1, 2, 640}, MLMultiArrayDataType::float32), nullptr, "Decoder projection time axis must be 1: [1, 2, 640]"},
      {MLMultiArray::make({1, 512, 1}, MLMultiArrayDataType::float32), nullptr, "Decoder projection hidden size mismatch: [1, 512, 1]"},
      {rowMajor, MLMultiArray::make({1, 640, 2}, MLMultiArrayDataType::float32), "Prepared decoder step shape mismatch: 1x640x2"},
      {rowMajor, MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float16), "Prepared decoder step shape mismatch: 1x640x1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(processingMessage([&] { TdtModelInference::normalizeDecoderProjection(*c.projection, c.destination); }),
              c.message);
  }
}

TEST(TdtDecoderState, FreshStatesAreZeroAndDeepCopiesAreIndependent) {
  TdtDecoderState fresh(2);
  EXPECT_EQ(fresh.hiddenState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
  EXPECT_EQ(fresh.cellState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
  for (std::int64_t i = 0; i < fresh.hiddenState->count(); ++i) {
    ASSERT_EQ((*fresh.hiddenState)[i], 0.0);
    ASSERT_EQ((*fresh.cellState)[i], 0.0);
  }
  EXPECT_FALSE(fresh.lastToken || fresh.predictorOutput || fresh.timeJump);

  fresh.hiddenState->setValue(5, 1.5);
  // Index 1279 is the last of the 2 * 1 * 640 values, so the later check shows that the deep copy
  // reaches the end of the second layer.
  fresh.cellState->setValue(1279, -2.0);
  fresh.lastToken = 42;
  fresh.timeJump = -3;
  fresh.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);

  const TdtDecoderState shared = fresh;  // a plain copy shares the arrays
  EXPECT_EQ(shared.hiddenState, fresh.hiddenState);

  // The deep copy carries over the token and the time jump along with new arrays, but drops the
  // predictor output.
  TdtDecoderState copy(deepCopyFrom, fresh);
  EXPECT_NE(copy.hiddenState, fresh.hiddenState);
  EXPECT_EQ((*copy.hiddenState)[5], 1.5);
  EXPECT_EQ((*copy.cellState)[1279], -2.0);
  EXPECT_EQ(copy.lastToken, 42);
  EXPECT_EQ(copy.timeJump, -3);
  EXPECT_FALSE(copy.predictorOutput);
  copy.hiddenState->setValue(5, 9.0);
  EXPECT_EQ((*fresh.hiddenState)[5], 1.5);
}

// A state that cannot be allocated is an error the caller handles (a window or call fails), never
// the end of the process.
TEST(TdtDecoderState, AllocationFailureIsThrownToTheCaller) {
  // 2^40 layers of 640 values come to about 7 * 10^14 values, more than can be allocated; -1 gives
  // a negative dimension.
  for (const std::int64_t layers : {std::int64_t(1) << 40, std::int64_t(-1)}) {
    // The variable needs its name: TdtDecoderState(layers); as a statement would declare a new
    // variable called layers instead of passing the count.
    EXPECT_THROW(TdtDecoderState state(layers), std::exception) << layers;
  }
}

TEST(TdtDecoderState, UpdateTakesOnlyTheStatesTheOutputHas) {
  TdtDecoderState state(1);
  // Holding the old arrays keeps them alive, so the pointer comparisons below cannot be fooled by
  // a reused address.
  const auto hidden = state.hiddenState;
  const auto cell = state.cellState;
  const auto newHidden = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
  // The hidden array is adopted by pointer. The c_out feature is present but holds an integer, not
  // an array, so the cell state stays as it was.
  state.update(platform::ml::MLDictionaryFeatureProvider({{"h_out", newHidden}, {"c_out", platform::ml::MLFeatureValue::int64(3)}}));
  EXPECT_EQ(state.hiddenState, newHidden);
  EXPECT_EQ(state.cellState, cell);
  EXPECT_NE(state.hiddenState, hidden);
}

}  // namespace
