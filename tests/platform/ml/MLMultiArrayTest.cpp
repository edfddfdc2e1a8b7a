/*
 * Exercises MLMultiArray, a shared tensor over owned or wrapped memory, together with its
 * element-type codes, half-float conversion and size checks. The array tests write through
 * setValue, which takes a linear row-major index, then read the raw storage through data<T>() to
 * prove where strides and conversion put each element. The tests share no state, so they can run
 * in any order. Refused layouts are expected to throw MLModelError, while bad indices throw
 * std::out_of_range.
 */
#include "platform/ml/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ml/Half.hpp"
#include "platform/ml/MLError.hpp"

using namespace platform::ml;

TEST(MLMultiArray, ElementTypeCodesAndSizes) {
  struct Case {
    MLMultiArrayDataType type;
    int code;
    std::size_t bytes;
  };
  const Case cases[] = {{MLMultiArrayDataType::float16, 65552, 2},
                        {MLMultiArrayDataType::float32, 65568, 4},
                        {MLMultiArrayDataType::float64, 65600, 8},
                        {MLMultiArrayDataType::int32, 131104, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(dataTypeCode(c.type), c.code);
    EXPECT_EQ(dataTypeFromCode(c.code), c.type);
    EXPECT_EQ(elementSize(c.type), c.bytes);
  }
  // Near misses must not match: the last two values are the float32 code plus 131072, and its
  // negation.
  for (long other : {0L, 32L, 65536L, 131072L, 65568L + 131072L, -65568L}) EXPECT_EQ(dataTypeFromCode(other), std::nullopt) << other;
}

TEST(MLMultiArray, DenseArraysAreAlignedZeroedAndRowMajor) {
  auto array = MLMultiArray::make({2, 3, 5}, MLMultiArrayDataType::float32);
  EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{2, 3, 5}));
  // Each stride is the product of the extents to its right: 3*5 = 15, then 5, then 1.
  EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{15, 5, 1}));
  EXPECT_EQ(array->count(), 30);
  EXPECT_EQ(array->byteLength(), 120u);
  EXPECT_TRUE(array->isDense());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
  for (std::int64_t i = 0; i < array->count(); ++i) EXPECT_EQ((*array)[i], 0.0);
  // Linear index 7 is 0*15 + 1*5 + 2*1, so the coordinates {0, 1, 2} below must reach the same
  // element.
  array->setValue(7, 4.5);
  EXPECT_EQ(array->data<float>()[7], 4.5f);
  const std::int64_t index[] = {0, 1, 2};
  EXPECT_EQ(array->value(index), 4.5);
}

TEST(MLMultiArray, PaddedStridesMapLinearIndicesThroughTheStrides) {
  // Rows hold 3 values but start 16 floats apart. The 128 bytes cover two full rows of 16 floats,
  // although the last reachable element ends at byte 76.
  auto array = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32, {16, 1});
  EXPECT_FALSE(array->isDense());
  EXPECT_EQ(array->byteLength(), 128u);
  for (std::int64_t i = 0; i < 6; ++i) array->setValue(i, static_cast<double>(i + 1));
  const float* raw = array->data<float>();
  EXPECT_EQ(raw[0], 1.0f);
  EXPECT_EQ(raw[2], 3.0f);
  EXPECT_EQ(raw[3], 0.0f);  // padding untouched
  EXPECT_EQ(raw[16], 4.0f);
  EXPECT_EQ(raw[18], 6.0f);
  // Linear index 4 is row 1, column 1, stored at raw offset 1*16 + 1 = 17.
  EXPECT_EQ((*array)[4], 5.0);
  EXPECT_THROW((*array)[6], std::out_of_range);
  // Offset 3 lies inside the allocation, in the padding, so the check has to compare each
  // coordinate with its extent rather than the offset with the storage size.
  const std::int64_t outside[] = {0, 3};
  EXPECT_THROW(array->value(outside), std::out_of_range);
}

TEST(MLMultiArray, ExternalStorageRunsItsDeallocatorExactlyOnce) {
  int runs = 0;
  float storage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    // The inner block drops both references before the count is checked. The callback captures
    // runs and storage by reference, so they must outlive the array.
    auto array = MLMultiArray::wrap(storage, {2, 2}, MLMultiArrayDataType::float32, {4, 2},
                                    [&](void* data) {
                                      EXPECT_EQ(data, storage);
                                      ++runs;
                                    });
    // With strides {4, 2}, index 1 is (0, 1) at offset 2, holding 3.0, and index 2 is (1, 0) at
    // offset 4, holding 5.0.
    EXPECT_EQ((*array)[1], 3.0);
    EXPECT_EQ((*array)[2], 5.0);
    auto shared = array;  // a second reference does not free twice
  }
  EXPECT_EQ(runs, 1);
  // A rejected layout still gives the storage back.
  EXPECT_THROW(MLMultiArray::wrap(storage, {-1, 2}, MLMultiArrayDataType::float32, {2, 1}, [&](void*) { ++runs; }),
               MLModelError);
  EXPECT_EQ(runs, 2);
  // One stride for two dimensions is refused, here with no deallocator supplied.
  EXPECT_THROW(MLMultiArray::wrap(storage, {2, 2}, MLMultiArrayDataType::float32, {1}), MLModelError);
}

TEST(MLMultiArray, HalfConversionRoundsToNearestEven) {
  struct Case {
    float value;
    std::uint16_t bits;
  };
  // Halves just above 1 are 2^-10 apart, so 1 + 2^-11 is an exact tie. Near the top they are 32
  // apart: 65520 lies midway between 65504 and 65536, which is out of range, hence infinity.
  const Case cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},                    // largest half
      {65520.0f, 0x7C00},                    // rounds up to infinity
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},  // tie between 1 and next: to even (1)
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},  // tie, odd below: up to even
      {std::ldexp(1.0f, -24), 0x0001},       // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},       // tie with zero: to even (zero)
      {std::ldexp(3.0f, -25), 0x0002},       // tie between 1 and 2 subnormal units: to 2
      {std::numeric_limits<float>::infinity(), 0x7C00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
  }
  // Many half patterns encode NaN, so only the property is checked, not exact bits.
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
  // The step of 37 samples non-negative patterns, subnormals included, and stops below 0x7C00,
  // which is infinity.
  for (std::uint32_t bits = 0; bits < 0x7C00; bits += 37) {  // every finite half survives a round trip
    EXPECT_EQ(floatToHalf(halfToFloat(static_cast<std::uint16_t>(bits))), bits);
  }
  auto array = MLMultiArray::make({3}, MLMultiArrayDataType::float16);
  array->setValue(0, 0.1);
  // 0x2E66 decodes to about 0.099976, within the 1e-4 tolerance below.
  EXPECT_EQ(array->data<std::uint16_t>()[0], 0x2E66);
  EXPECT_NEAR((*array)[0], 0.1, 1e-4);
  // Typed access checks the element type: float16 storage is exposed as std::uint16_t, not float.
  EXPECT_THROW(array->data<float>(), MLModelError);
}

TEST(MLMultiArray, Int32StorageTruncatesTowardZeroAndClamps) {
  auto array = MLMultiArray::make({5}, MLMultiArrayDataType::int32);
  // A plain C++ cast of the last three inputs to int32 is undefined behaviour, so the conversion
  // must handle range and NaN explicitly.
  const double inputs[] = {2.9, -2.9, 1e12, -1e12, std::nan("")};
  const std::int32_t expected[] = {2, -2, std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::min(), 0};
  for (int i = 0; i < 5; ++i) array->setValue(i, inputs[i]);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(array->data<std::int32_t>()[i], expected[i]) << inputs[i];
}

TEST(MLMultiArray, ShapesBeyondTheCapOrThatOverflowAreRefusedBeforeAnyAllocation) {
  using Type = MLMultiArrayDataType;
  struct Case {
    std::vector<std::int64_t> shape;
    Type type;
    std::optional<std::uint64_t> bytes;
  };
  // An empty shape is one scalar, and a zero extent gives 0 bytes, which is valid and distinct
  // from nullopt. 2^30 floats take exactly 2^32 bytes and still pass. The 2^33 by 2^31 count is
  // 2^64, which would wrap to 0 in 64 bits and look tiny if multiplied unchecked.
  const Case cases[] = {
      {{2, 3}, Type::float32, 24},
      {{}, Type::float64, 8},
      {{4, 0, 7}, Type::float16, 0},
      {{1, std::int64_t(1) << 30}, Type::float32, std::uint64_t(1) << 32},
      {{1, (std::int64_t(1) << 30) + 1}, Type::float32, std::nullopt},  // one element past 4 GiB
      {{std::int64_t(1) << 33, std::int64_t(1) << 31}, Type::float32, std::nullopt},
      {{std::int64_t(1) << 32, std::int64_t(1) << 32, 2}, Type::float16, std::nullopt},  // count overflows
      {{1000000, 1000000, 1000000}, Type::float32, std::nullopt},
      {{3, -1}, Type::float32, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkedArrayBytes(c.shape, c.type), c.bytes) << describeShape(c.shape);
    // Accepted shapes stop here, including the zero-byte one, so the test never really allocates 4
    // GiB.
    if (c.bytes) continue;
    // EXPECT_THROW would check only the exception type; catching it by hand lets the error code be
    // compared too.
    try {
      MLMultiArray::make(c.shape, c.type);
      ADD_FAILURE() << "made " << describeShape(c.shape);
    } catch (const MLModelError& error) {
      EXPECT_EQ(error.errorCode(), MLModelErrorCode::parameters) << describeShape(c.shape);
    }
  }
  // Strides whose span overflows are refused too, for wrapped storage as for new arrays.
  float one = 0;
  // The last element sits at offset 2^62 + 1, which fits in 64 bits, but times 4 bytes it passes
  // 2^64 and would wrap to 4.
  EXPECT_THROW(MLMultiArray::wrap(&one, {2, 2}, Type::float32, {std::int64_t(1) << 62, 1}), MLModelError);
}

TEST(MLMultiArray, DataTypeNamesAndSizes) {
  EXPECT_EQ(elementSize(MLMultiArrayDataType::float16), 2u);
  EXPECT_EQ(elementSize(MLMultiArrayDataType::float64), 8u);
  // Both spellings map to the same type, so parsing accepts aliases.
  EXPECT_EQ(dataTypeFromName("double"), MLMultiArrayDataType::float64);
  EXPECT_EQ(dataTypeFromName("float64"), MLMultiArrayDataType::float64);
  EXPECT_EQ(dataTypeFromName(dataTypeName(MLMultiArrayDataType::int32)), MLMultiArrayDataType::int32);
  EXPECT_FALSE(dataTypeFromName("int8").has_value());
  // The empty product makes the count 1, and linear index 0 reaches the single element without any
  // strides.
  auto scalar = MLMultiArray::make({}, MLMultiArrayDataType::float64);
  EXPECT_EQ(scalar->count(), 1);
  scalar->setValue(0, 2.5);
  EXPECT_EQ((*scalar)[0], 2.5);
}
