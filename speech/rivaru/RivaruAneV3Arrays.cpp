/*
 * Builds typed model arrays from plain values or from another array, and reads arrays back as
 * floats. The copying overloads ask isContiguous first: a packed source is copied straight into a
 * new array, while any other goes through readFloats and the span overload. No state is kept
 * between calls.
 */
#include "speech/rivaru/RivaruAneV3Arrays.hpp"

#include "speech/rivaru/RivaruAneArrayCopy.hpp"

namespace vocastrand::rivaru::RivaruAneV3Arrays {

using platform::ml::MLMultiArrayDataType;

MLMultiArrayPtr int32Array(const Shape& shape, std::span<const std::int32_t> values) {
  return RivaruAneArrays::int32Array(shape, values);
}
MLMultiArrayPtr float32Array(const Shape& shape, std::span<const float> values) {
  return RivaruAneArrays::float32Array(shape, values);
}
MLMultiArrayPtr float16Array(const Shape& shape, std::span<const float> values) {
  return RivaruAneArrays::float16Array(shape, values);
}

MLMultiArrayPtr float32Array(const Shape& shape, const MLMultiArray& source) {
  if (!isContiguous(source)) return float32Array(shape, std::span<const float>(readFloats(source)));
  auto target = RivaruAneArrays::makeArray(shape, MLMultiArrayDataType::float32);
  arraycopy::copyInto(source, *target, true);
  return target;
}

MLMultiArrayPtr float16Array(const Shape& shape, const MLMultiArray& source) {
  if (!isContiguous(source)) return float16Array(shape, std::span<const float>(readFloats(source)));
  auto target = RivaruAneArrays::makeArray(shape, MLMultiArrayDataType::float16);
  arraycopy::copyInto(source, *target, true);
  return target;
}

std::vector<float> readFloats(const MLMultiArray& array) { return arraycopy::readFloats(array, isContiguous(array)); }

bool isContiguous(const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  std::int64_t expected = 1;
  // Walks from the innermost dimension outwards: shape 2x3x4 needs strides 12, 4, 1. A dimension
  // of 1 or 0 passes with whatever stride it has, since no step is taken along it, and a missing
  // stride fails only for a larger dimension.
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (shape[i] > 1 && (i >= strides.size() || strides[i] != expected)) return false;
    expected *= shape[i];
  }
  return true;
}

}  // namespace vocastrand::rivaru::RivaruAneV3Arrays
