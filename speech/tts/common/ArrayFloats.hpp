#pragma once
// Moves between plain value lists and multi-dimensional arrays for the speech engines' model
// stages.

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::tts {

// Every element in row-major order of the shape, as floats (float16 widened, double rounded,
// int32 converted to the nearest float). Dense storage is read as one linear block; any other
// layout element by element through the strides.
std::vector<float> arrayFloats(const platform::ml::MLMultiArray& array);

// A new dense array of `shape` (float32 or int32 by the value type) holding `values` in row-major
// order, copied as one block. Throws std::invalid_argument when the count is not the product of
// the shape (1 for an empty shape), and the array runtime's error when it cannot be made.
platform::ml::MLMultiArrayPtr denseArray(const std::vector<float>& values, const std::vector<std::int64_t>& shape);
platform::ml::MLMultiArrayPtr denseArray(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape);

// The product of the shape's entries (1 for an empty shape).
std::int64_t elementCount(const std::vector<std::int64_t>& shape);

}  // namespace vocastrand::tts
