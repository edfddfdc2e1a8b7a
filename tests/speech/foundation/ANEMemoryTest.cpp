/*
 * Checks how multi-dimensional arrays are laid out with padded rows, viewed without copying,
 * converted to half precision, copied between layouts, pooled by key and filled. The tests write
 * through logical indices with setValue and compare through valuesOf, so a padded and a dense
 * array with the same elements compare equal. Raw storage is read where alignment, padding or
 * stored bits matter. Each test that needs an optimizer builds its own, so no pooled array carries
 * over from one test to another.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/ml/Half.hpp"
#include "platform/ml/MLError.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"
#include "speech/foundation/ANEMemoryUtils.hpp"
#include "tests/support/ArrayValues.hpp"

using namespace vocastrand;
using platform::ml::MLModelError;
using testsupport::valuesOf;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto i32 = MLMultiArrayDataType::int32;

// Writes start, start + 1 and so on by logical index, so the numbers skip any row padding and each
// element's value tells its position.
void fillSequence(MLMultiArray& array, double start = 1) {
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, start + static_cast<double>(i));
}

}  // namespace

TEST(ANEMemoryUtils, OptimalStridesPadTheInnermostDimensionToSixteen) {
  struct Case {
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
  };
  // With two or more dimensions the last one is rounded up to a multiple of 16 and the outer
  // strides build on that. For {1, 3, 20}, 20 becomes 32, then 3 * 32 = 96. A size of 16 stays as
  // it is, a single dimension keeps stride 1, and an empty shape gives no strides.
  const Case cases[] = {
      {{1, 3, 20}, {96, 32, 1}}, {{10}, {1}}, {{}, {}}, {{2, 16}, {16, 1}}, {{4, 1, 17}, {32, 32, 1}}, {{2, 3, 4, 5}, {192, 64, 16, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
}

TEST(ANEMemoryUtils, AlignedArraysUseTheOptimalLayout) {
  auto array = ANEMemoryUtils::createAlignedArray({1, 3, 20}, f32, true);
  EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{96, 32, 1}));
  // The padding counts towards the length: 1 * 96 elements of 4 bytes make 384, where the 60
  // logical elements alone would need 240.
  EXPECT_EQ(array->byteLength(), 384u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % ANEMemoryUtils::aneAlignment, 0u);
  // Walks all 96 stored elements, not just the 60 logical ones, so the zero fill must cover the
  // padding too.
  for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ(array->data<float>()[i], 0.0f);

  auto half = ANEMemoryUtils::createAlignedArray({10}, f16, false);
  EXPECT_EQ(half->strides(), (std::vector<std::int64_t>{1}));
  // One dimension gets no padding: 10 elements of 2 bytes.
  EXPECT_EQ(half->byteLength(), 20u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(f16), 2u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8u);
  EXPECT_EQ(ANEMemoryUtils::getElementSize(i32), 4u);
  EXPECT_THROW(ANEMemoryUtils::createAlignedArray({2, -1}, f32, true), MLModelError);
}

TEST(ANEMemoryUtils, ZeroCopyViewsShareStorageAndCheckBounds) {
  // Rows of 16 need no padding, so the 64 elements are contiguous and the value at each index
  // equals the index.
  auto source = ANEMemoryUtils::createAlignedArray({4, 16}, f32, true);
  fillSequence(*source, 0);
  auto view = ANEMemoryUtils::createZeroCopyView(source, 16, {2, 16});
  EXPECT_EQ((*view)[0], 16.0);
  // View index 1 lies at source element 16 + 1 = 17, so a write through the view must show up
  // there.
  view->setValue(1, -5);
  EXPECT_EQ((*source)[17], -5.0);
  // Explicit strides make a column: offset 1 with stride 16 reaches elements 1, 17 and 33, and 17
  // already holds the -5 written above.
  auto strided = ANEMemoryUtils::createZeroCopyView(source, 1, {3}, std::vector<std::int64_t>{16});
  EXPECT_EQ(valuesOf(*strided), (std::vector<double>{1, -5, 33}));

  try {
    // Offset 33 plus 32 elements needs 65, one more than the source holds.
    ANEMemoryUtils::createZeroCopyView(source, 33, {2, 16});
    ADD_FAILURE() << "a view past the end was made";
  } catch (const ANEMemoryError& error) {
    EXPECT_EQ(error.kind(), ANEMemoryErrorKind::invalidShape);
    EXPECT_STREQ(error.what(), "Invalid shape for ANE-aligned array.");
  }
  ANEMemoryOptimizer optimizer;
  try {
    // The optimizer takes the offset last and reports the same kind of overrun (1 + 64 = 65) as
    // invalidArrayBounds, not as the invalidShape that the utility function throws.
    optimizer.createZeroCopyView(source, {4, 16}, 1);
    ADD_FAILURE() << "a view past the end was made";
  } catch (const ANEMemoryError& error) {
    EXPECT_EQ(error, ANEMemoryError(ANEMemoryErrorKind::invalidArrayBounds));
    EXPECT_STREQ(error.what(), "Array bounds exceeded for zero-copy view.");
  }
  // The view keeps its source's storage alive.
  auto lasting = optimizer.createZeroCopyView(source, {1, 16}, 48);
  // Every other owner is dropped in turn, so only the lasting view can keep the source from
  // expiring. Its last element, 48 + 15, must still read 63.
  std::weak_ptr<MLMultiArray> weakSource = source;
  source.reset();
  view.reset();
  strided.reset();
  EXPECT_FALSE(weakSource.expired());
  EXPECT_EQ((*lasting)[15], 63.0);
  lasting.reset();
  EXPECT_TRUE(weakSource.expired());
}

TEST(ANEMemoryUtils, Float16ConversionFollowsEachArraysLayout) {
  auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, f32, true);  // rows padded to 16
  // Logical index 3 starts the second row, which is stored at element 16, not 3.
  for (int i = 0; i < 6; ++i) padded->setValue(i, 0.1 * (i + 1));
  auto half = ANEMemoryUtils::convertToFloat16(*padded);
  EXPECT_EQ(half->dataType(), f16);
  EXPECT_EQ(half->strides(), (std::vector<std::int64_t>{16, 1}));
  for (int i = 0; i < 6; ++i) {
    // offsetOf turns the logical index into a storage position. The expected value goes through
    // float first because the source array holds float32, so both sides round in the same steps.
    EXPECT_EQ(half->data<std::uint16_t>()[half->offsetOf(i)], platform::ml::floatToHalf(static_cast<float>(0.1 * (i + 1))));
  }
  try {
    ANEMemoryUtils::convertToFloat16(*MLMultiArray::make({2}, i32));
    ADD_FAILURE() << "int32 converted";
  } catch (const ANEMemoryError& error) {
    EXPECT_EQ(error.kind(), ANEMemoryErrorKind::unsupportedDataType);
    EXPECT_STREQ(error.what(), "Unsupported MLMultiArray data type for ANE memory operation.");
    EXPECT_EQ(error.textForm(), "unsupportedDataType");
  }
}

TEST(ANEMemoryUtils, StrideAwareCopyMovesRowsBetweenLayouts) {
  auto padded = ANEMemoryUtils::createAlignedArray({2, 2, 3}, f32, true);
  fillSequence(*padded);
  auto dense = MLMultiArray::make({2, 2, 3}, f32);
  // The source strides are {32, 16, 1} and the dense ones {6, 3, 1}, so the rows of 3 land at
  // different offsets and a single block copy would carry padding into the result.
  ANEMemoryUtils::strideAwareCopy(*padded, *dense);
  EXPECT_EQ(valuesOf(*dense), valuesOf(*padded));
  auto back = ANEMemoryUtils::createAlignedArray({2, 2, 3}, f32, true);
  ANEMemoryUtils::strideAwareCopy(*padded, *back);  // equal strides: one block
  EXPECT_EQ(valuesOf(*back), valuesOf(*padded));
  auto vector = MLMultiArray::make({5}, i32);
  auto vectorCopy = MLMultiArray::make({5}, i32);
  fillSequence(*vector);
  ANEMemoryUtils::strideAwareCopy(*vector, *vectorCopy);
  EXPECT_EQ(valuesOf(*vectorCopy), (std::vector<double>{1, 2, 3, 4, 5}));

  // Three refusals, one cause each: a different shape, a different element type, and a destination
  // whose innermost stride is 2, so that its rows are not contiguous.
  EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(*padded, *MLMultiArray::make({2, 2, 4}, f32)), std::invalid_argument);
  EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(*padded, *MLMultiArray::make({2, 2, 3}, f16)), std::invalid_argument);
  EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(*padded, *MLMultiArray::make({2, 2, 3}, f32, {12, 6, 2})),
               std::invalid_argument);
}

TEST(ANEMemoryOptimizer, PoolHandsBackTheSameArrayWhileShapeAndTypeMatch) {
  ANEMemoryOptimizer optimizer;
  // The returned pointers stay held through the test, so an old array's address cannot be reused
  // and the inequality checks below really mean a new array.
  auto first = optimizer.getPooledBuffer("mel", {1, 80}, f32);
  first->setValue(0, 42);
  auto again = optimizer.getPooledBuffer("mel", {1, 80}, f32);
  EXPECT_EQ(again, first);
  EXPECT_EQ((*again)[0], 42.0);  // not cleared
  auto reshaped = optimizer.getPooledBuffer("mel", {1, 81}, f32);
  EXPECT_NE(reshaped, first);
  auto retyped = optimizer.getPooledBuffer("mel", {1, 81}, f16);
  EXPECT_NE(retyped, reshaped);
  EXPECT_EQ(optimizer.getPooledBuffer("mel", {1, 81}, f16), retyped);
  // Initializing replaces the pooled array even though shape and type already match, unlike
  // getPooledBuffer.
  optimizer.initializePooledBuffer("mel", {1, 81}, f16);
  EXPECT_NE(optimizer.getPooledBuffer("mel", {1, 81}, f16), retyped);
  optimizer.clearBufferPool();
  EXPECT_NE(optimizer.getPooledBuffer("mel", {1, 80}, f32), first);

  // Concurrent first requests for one key all get one array.
  ANEMemoryOptimizer shared;
  // Sized up front so that each thread writes its own slot and the vector never reallocates under
  // them.
  std::vector<std::shared_ptr<MLMultiArray>> seen(8);
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while earlier threads may still be running.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = shared.getPooledBuffer("k", {64}, f32); });
  for (auto& thread : threads) thread.join();
  for (const auto& array : seen) EXPECT_EQ(array, seen[0]);
}

TEST(ANEMemoryOptimizer, OptimizedCopyWritesFromTheOffsetAndPads) {
  ANEMemoryOptimizer optimizer;
  auto destination = MLMultiArray::make({6}, f32);
  for (int i = 0; i < 6; ++i) destination->setValue(i, 9);
  const std::vector<float> source{1, 2, 3};
  // Without padding, elements outside the written range keep their 9s: offset 2 touches elements 2
  // to 4 only.
  optimizer.optimizedCopy(source, *destination, 2, false);
  EXPECT_EQ(valuesOf(*destination), (std::vector<double>{9, 9, 1, 2, 3, 9}));
  // Padding zeroes everything after the copied values, here elements 4 and 5, but element 0 before
  // the offset stays 9.
  optimizer.optimizedCopy(source, *destination, 1, true);
  EXPECT_EQ(valuesOf(*destination), (std::vector<double>{9, 1, 2, 3, 0, 0}));
  optimizer.optimizedCopy(std::vector<float>{7, 7, 7, 7}, *destination, 4, false);  // cut at the end
  EXPECT_EQ(valuesOf(*destination), (std::vector<double>{9, 1, 2, 3, 7, 7}));
  auto integers = MLMultiArray::make({3}, i32);
  // An int32 destination ends up all zeros; the float values 1, 2, 3 do not arrive in it.
  optimizer.optimizedCopy(source, *integers, 0, true);
  EXPECT_EQ(valuesOf(*integers), (std::vector<double>{0, 0, 0}));
  // Offset 7 lies beyond the 6 elements and throws, whereas a source that merely runs past the end
  // is cut.
  EXPECT_THROW(optimizer.optimizedCopy(source, *destination, 7, false), std::out_of_range);
}

TEST(ArrayHelpers, ResetDataFillsDenseAndStridedArrays) {
  auto dense = MLMultiArray::make({2, 3}, f32);
  fillSequence(*dense);
  resetData(*dense, 0);
  EXPECT_EQ(valuesOf(*dense), std::vector<double>(6, 0));
  resetData(*dense, 2.5);
  EXPECT_EQ(valuesOf(*dense), std::vector<double>(6, 2.5));
  auto integers = MLMultiArray::make({3}, i32);
  // The fraction is dropped, not rounded: 7.9 is stored as 7.
  resetData(*integers, 7.9);
  EXPECT_EQ(valuesOf(*integers), std::vector<double>(3, 7));
  auto doubles = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
  resetData(*doubles, 0.125);
  EXPECT_EQ(valuesOf(*doubles), std::vector<double>(2, 0.125));

  auto strided = ANEMemoryUtils::createAlignedArray({2, 3}, f16, true);
  fillSequence(*strided);
  // Rows are 16 elements apart and hold 3 each, so element 5 belongs to no row. A nonzero marker
  // there shows whether the fill touches padding.
  strided->data<std::uint16_t>()[5] = 0x3C00;  // padding between rows
  resetData(*strided, 0);
  EXPECT_EQ(valuesOf(*strided), std::vector<double>(6, 0));
  EXPECT_EQ(strided->data<std::uint16_t>()[5], 0x3C00);  // the element-wise path leaves padding alone
  resetData(*strided, 1.5);
  EXPECT_EQ(valuesOf(*strided), std::vector<double>(6, 1.5));
  EXPECT_NO_THROW(prefetchToNeuralEngine(*strided));
  // An array with no elements must be accepted as well.
  EXPECT_NO_THROW(prefetchToNeuralEngine(*MLMultiArray::make({0}, f32)));
}

TEST(ArrayHelpers, CopyDataMovesBlocksOrElements) {
  auto source = MLMultiArray::make({2, 3}, f32);
  fillSequence(*source);
  auto same = MLMultiArray::make({2, 3}, f32);
  // The destination comes first, the reverse of strideAwareCopy's argument order.
  copyData(*same, *source);
  EXPECT_EQ(valuesOf(*same), valuesOf(*source));
  auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, f16, true);
  // Layout and element type both change here; small whole numbers are exact in half precision, so
  // the values compare equal.
  copyData(*padded, *source);
  EXPECT_EQ(valuesOf(*padded), valuesOf(*source));
  auto flat = MLMultiArray::make({4}, i32);
  // A shorter destination takes just the leading elements in logical order; the 4 comes from the
  // source's second row, past the padding.
  copyData(*flat, *padded);
  EXPECT_EQ(valuesOf(*flat), (std::vector<double>{1, 2, 3, 4}));
  // A destination larger than the source, 7 against 6, is refused rather than partly filled.
  EXPECT_THROW(copyData(*MLMultiArray::make({7}, f32), *source), std::invalid_argument);
}
