#pragma once
// Multi-dimensional arrays for the Supertonic-3 models: built from flat value lists in one block,
// read back as 32-bit floats, and brought to a working shape without a copy when they already are
// float32 of that shape.

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::tts::supertonic3::Supertonic3MultiArray {

using Shape = std::vector<std::int64_t>;
using ArrayPtr = platform::ml::MLMultiArrayPtr;

// A dense float32 array of `shape` holding `values` in order. The element count is the product of
// the shape (1 for an empty shape); a different number of values throws
// Supertonic3Error::invalidTensorShape("makeFloat32", "<count> (shape [a, b])", "<values>").
ArrayPtr makeFloat32(const std::vector<float>& values, const Shape& shape);
// The same for int32 ("makeInt32").
ArrayPtr makeInt32(const std::vector<std::int32_t>& values, const Shape& shape);

// Every element in row-major order as a float (float16 widened, double narrowed, int32 converted).
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);

// The array itself when it already has exactly `shape` with dense float32 storage; otherwise a new
// float32 array of `shape` with its values. A different element count throws
// Supertonic3Error::invalidTensorShape(<name>, "[a, b, c]", "count=<count>").
ArrayPtr reshaped(const ArrayPtr& array, const Shape& shape, const char* name);

}  // namespace vocastrand::tts::supertonic3::Supertonic3MultiArray
