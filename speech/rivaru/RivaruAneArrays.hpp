#pragma once
// Multi-arrays for the Rivaru model chains. Arrays made here own their storage: zero-filled,
// 64-byte aligned, row-major, with 16 KiB of slack after the data, freed with the array.
//
// `RivaruAneArrays` serves the legacy chain and provides the allocator `makeArray` to everyone;
// `RivaruAneV3Arrays` (RivaruAneV3Arrays.hpp) is the v3 chain's own set. Both convert between
// plain values and Float16 / Float32 / Int32 arrays; float16 conversions round to nearest even and
// run over whole arrays at once. A values list or source whose element count differs from the
// shape's product throws std::invalid_argument.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::rivaru::RivaruAneArrays {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
using Shape = std::vector<std::int64_t>;

// Bytes reserved after the data of every array made here.
inline constexpr std::size_t slackBytes = 16384;

// A new zero-filled array. Throws std::invalid_argument for a negative dimension or a byte size
// that does not fit, std::bad_alloc when memory runs out.
MLMultiArrayPtr makeArray(const Shape& shape, MLMultiArrayDataType dataType);

MLMultiArrayPtr int32Array(const Shape& shape, std::span<const std::int32_t> values);
MLMultiArrayPtr float32Array(const Shape& shape, std::span<const float> values);
MLMultiArrayPtr float16Array(const Shape& shape, std::span<const float> values);
// A copy of `source` in the target type. Element by element when the source or the target is not
// contiguous (or the source is neither float type); otherwise a raw copy or a whole-array
// float16 <-> float32 conversion.
MLMultiArrayPtr float32Array(const Shape& shape, const MLMultiArray& source);
MLMultiArrayPtr float16Array(const Shape& shape, const MLMultiArray& source);

// Every element in row-major index order, as floats.
std::vector<float> readFloats(const MLMultiArray& array);

// Whether the elements lie densely in row-major order from the data pointer: walking from the last
// dimension with an expected stride starting at 1, every dimension larger than 1 has exactly the
// expected stride; the expected stride grows by each dimension (a dimension of 0 counts as 1).
// Shape and strides must have the same length.
bool isContiguous(const MLMultiArray& array);

}  // namespace vocastrand::rivaru::RivaruAneArrays
