/*
 * Runs the legacy and v3 sets of array helpers through allocation, filling from plain values,
 * conversion between arrays, and the stride test for contiguous storage. Where both sets should
 * agree, one body calls each through function pointers; where they differ, each row carries its
 * own expectation. Sources with unusual strides wrap caller storage, so conversions are checked
 * against logical element order and not memory order.
 */
#include "speech/rivaru/RivaruAneArrays.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ml/Half.hpp"
#include "speech/rivaru/RivaruAneV3Arrays.hpp"
#include "tests/support/ArrayValues.hpp"

namespace vocastrand::rivaru {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using DT = MLMultiArrayDataType;
using testsupport::valuesOf;

// An array over caller storage with the given strides (storage kept alive by the array).
std::shared_ptr<MLMultiArray> strided(std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
                                      std::vector<float> storage) {
  // The vector moves to the heap because the array only borrows its buffer. The deleter ignores
  // the pointer it is given and deletes the vector itself, which owns that buffer.
  auto* data = new std::vector<float>(std::move(storage));
  return MLMultiArray::wrap(data->data(), std::move(shape), DT::float32, std::move(strides),
                            [data](void*) { delete data; });
}

using ValuesToArray = RivaruAneArrays::MLMultiArrayPtr (*)(const RivaruAneArrays::Shape&, std::span<const float>);
using ArrayToArray = RivaruAneArrays::MLMultiArrayPtr (*)(const RivaruAneArrays::Shape&, const MLMultiArray&);

TEST(RivaruAneArraysTest, MadeArraysAreZeroedAlignedRowMajorWithSlack) {
  struct Case {
    std::vector<std::int64_t> shape;
    DT type;
    std::vector<std::int64_t> strides;
  };
  // Strides count elements, not bytes: the last is 1 and each earlier one is the product of the
  // sizes to its right, so {2, 3, 4} gives 3 * 4 = 12, then 4, then 1.
  const Case cases[] = {
      {{1, 3}, DT::float16, {3, 1}},
      {{2, 3, 4}, DT::float32, {12, 4, 1}},
      {{5}, DT::int32, {1}},
      {{2, 2}, DT::float64, {2, 1}},
      {{0, 4}, DT::float32, {4, 1}},
  };
  for (const Case& c : cases) {
    const auto array = RivaruAneArrays::makeArray(c.shape, c.type);
    EXPECT_EQ(array->shape(), c.shape);
    EXPECT_EQ(array->strides(), c.strides);
    EXPECT_EQ(array->dataType(), c.type);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    // The data and the 16 KiB after it are allocated and zero.
    const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
    // {2, 3, 4} of float32 uses 24 * 4 = 96 bytes before the slack; {0, 4} uses none, so only its
    // slack is read.
    const std::size_t used = static_cast<std::size_t>(array->count()) * platform::ml::elementSize(c.type);
    for (std::size_t i = 0; i < used + RivaruAneArrays::slackBytes; ++i) ASSERT_EQ(bytes[i], 0u) << i;
  }
  EXPECT_THROW(RivaruAneArrays::makeArray({2, -1}, DT::float32), std::invalid_argument);
  // 2^40 * 2^40 is 2^80, past any 64-bit count, so the call has to throw and not allocate a
  // wrapped size.
  EXPECT_THROW(RivaruAneArrays::makeArray({1LL << 40, 1LL << 40}, DT::float32), std::invalid_argument);
}

TEST(RivaruAneArraysTest, ValuesBecomeArraysOfEachType) {
  // float16Array is overloaded for value and array sources, so the casts pick the span form.
  for (ValuesToArray float16 : {static_cast<ValuesToArray>(&RivaruAneArrays::float16Array),
                                static_cast<ValuesToArray>(&RivaruAneV3Arrays::float16Array)}) {
    const std::vector<float> values{1.0f, 0.1f};
    const auto half = float16({1, 2}, std::span<const float>(values));
    EXPECT_EQ(half->dataType(), DT::float16);
    EXPECT_EQ(half->data<std::uint16_t>()[0], platform::ml::floatToHalf(1.0f));
    EXPECT_EQ(half->data<std::uint16_t>()[1], platform::ml::floatToHalf(0.1f));
    // Near 0.1 half values step by 2^-14, so 0.1 is stored as 1638 / 16384 = 0.0999755859375;
    // widening back to float is exact.
    EXPECT_EQ(RivaruAneArrays::readFloats(*half), (std::vector<float>{1.0f, 0.0999755859375f}));
    EXPECT_EQ(RivaruAneV3Arrays::readFloats(*half), (std::vector<float>{1.0f, 0.0999755859375f}));
  }
  const std::vector<std::int32_t> ids{0, 5, -7, 2147483647};
  const auto int32 = RivaruAneV3Arrays::int32Array({1, 4}, ids);
  EXPECT_EQ(std::vector<std::int32_t>(int32->data<std::int32_t>(), int32->data<std::int32_t>() + 4), ids);
  const std::vector<float> floats{1.5f, -2.25f, 3e-9f};
  EXPECT_EQ(RivaruAneArrays::readFloats(*RivaruAneArrays::float32Array({3}, floats)), floats);
  // A float cannot hold 2147483647 and rounds it up to 2^31, hence the last expected value.
  EXPECT_EQ(RivaruAneArrays::readFloats(*RivaruAneArrays::int32Array({1, 4}, ids)),
            (std::vector<float>{0, 5, -7, 2147483648.0f}));
  EXPECT_THROW(RivaruAneArrays::float32Array({2, 2}, floats), std::invalid_argument);
  EXPECT_THROW(RivaruAneV3Arrays::int32Array({5}, ids), std::invalid_argument);
}

TEST(RivaruAneArraysTest, ArrayToArrayConversionsFollowEachSourcesLayout) {
  const std::vector<float> values{1.0f, 0.1f, -3.5f, 65504.0f};
  const auto half = RivaruAneArrays::float16Array({4}, values);
  const auto single = RivaruAneArrays::float32Array({4}, values);
  // A transposed view: shape [2, 2] over the storage 1, 3, 2, 4 read column-wise gives 1, 2, 3, 4.
  const auto transposed = strided({2, 2}, {1, 2}, {1, 3, 2, 4});
  // These are the already rounded halves, which a float32 holds exactly, so widening and narrowing
  // share one expectation.
  const std::vector<double> halfValues = valuesOf(*half);

  for (int set = 0; set < 2; ++set) {
    const ArrayToArray to32 = set == 0 ? static_cast<ArrayToArray>(&RivaruAneArrays::float32Array)
                                       : static_cast<ArrayToArray>(&RivaruAneV3Arrays::float32Array);
    const ArrayToArray to16 = set == 0 ? static_cast<ArrayToArray>(&RivaruAneArrays::float16Array)
                                       : static_cast<ArrayToArray>(&RivaruAneV3Arrays::float16Array);
    SCOPED_TRACE(set == 0 ? "RivaruAneArrays" : "RivaruAneV3Arrays");
    EXPECT_EQ(valuesOf(*to32({4}, *half)), halfValues) << "all four half values widened";
    // Source shape {4} becomes {2, 2}: only the element counts have to match, which is why {3}
    // below throws.
    const auto copied = to32({2, 2}, *single);
    EXPECT_EQ(copied->shape(), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(RivaruAneArrays::readFloats(*copied), values) << "float32 copied unchanged";
    EXPECT_EQ(valuesOf(*to16({4}, *single)), halfValues);
    EXPECT_EQ(valuesOf(*to32({2, 2}, *transposed)), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(valuesOf(*to16({4}, *transposed)), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(valuesOf(*to16({1, 4}, *RivaruAneArrays::int32Array({4}, std::vector<std::int32_t>{1, 2, 3, 4}))),
              (std::vector<double>{1, 2, 3, 4}));
    EXPECT_THROW(to32({3}, *single), std::invalid_argument);
  }
  EXPECT_EQ(RivaruAneArrays::readFloats(*transposed), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(RivaruAneV3Arrays::readFloats(*transposed), (std::vector<float>{1, 2, 3, 4}));
}

TEST(RivaruAneArraysTest, ContiguityRulesOfBothSets) {
  struct Case {
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    bool legacy;
    bool v3;
  };
  // {2, 3} needs strides {3, 1}. For {2, 0} the legacy set expects an outer stride of 1, which {1,
  // 1} meets.
  const Case cases[] = {
      {{1, 1, 5}, {5, 5, 1}, true, true},    // size-1 dimensions are not checked
      {{1, 1, 5}, {99, 7, 1}, true, true},
      {{2, 3}, {3, 1}, true, true},
      {{2, 3}, {1, 2}, false, false},
      {{2, 3}, {4, 1}, false, false},        // padded rows
      {{2, 0}, {1, 1}, true, false},         // a size-0 dimension counts as 1 only in the legacy set
      {{}, {}, true, true},
  };
  for (const Case& c : cases) {
    // Sixteen floats cover every row: {2, 3} with strides {4, 1} reaches offset 4 + 2 = 6, and a
    // size-1 dimension only has index 0, so its stride of 99 adds nothing.
    const auto array = strided(c.shape, c.strides, std::vector<float>(16));
    EXPECT_EQ(RivaruAneArrays::isContiguous(*array), c.legacy) << array->describeShape();
    EXPECT_EQ(RivaruAneV3Arrays::isContiguous(*array), c.v3) << array->describeShape();
  }
}

}  // namespace
}  // namespace vocastrand::rivaru
