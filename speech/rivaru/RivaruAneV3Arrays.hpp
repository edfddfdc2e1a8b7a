#pragma once
// The v3 chain's array helpers. They allocate through RivaruAneArrays::makeArray and differ from
// RivaruAneArrays in two ways: a source that is not contiguous is read once into plain floats and
// converted from there (instead of element by element into the target), and the contiguity test
// multiplies the expected stride by each dimension as it is (0 included) and does not compare the
// lengths of shape and strides.

#include <cstdint>
#include <span>
#include <vector>

#include "speech/rivaru/RivaruAneArrays.hpp"

namespace vocastrand::rivaru::RivaruAneV3Arrays {

using RivaruAneArrays::MLMultiArray;
using RivaruAneArrays::MLMultiArrayPtr;
using RivaruAneArrays::Shape;

MLMultiArrayPtr int32Array(const Shape& shape, std::span<const std::int32_t> values);
MLMultiArrayPtr float32Array(const Shape& shape, std::span<const float> values);
MLMultiArrayPtr float16Array(const Shape& shape, std::span<const float> values);
MLMultiArrayPtr float32Array(const Shape& shape, const MLMultiArray& source);
MLMultiArrayPtr float16Array(const Shape& shape, const MLMultiArray& source);
std::vector<float> readFloats(const MLMultiArray& array);
bool isContiguous(const MLMultiArray& array);

}  // namespace vocastrand::rivaru::RivaruAneV3Arrays
