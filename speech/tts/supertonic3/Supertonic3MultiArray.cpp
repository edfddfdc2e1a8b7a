/*
 * Builds dense model arrays from flat value lists and converts existing arrays back to floats or
 * to another shape. Both typed builders go through one template that checks the element count
 * first, and reshaping reuses the float builder when it has to copy.
 */
#include "speech/tts/supertonic3/Supertonic3MultiArray.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "speech/tts/common/ArrayFloats.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"

namespace vocastrand::tts::supertonic3::Supertonic3MultiArray {

namespace {

using platform::ml::MLMultiArray;

std::int64_t product(const Shape& shape) { return elementCount(shape); }

template <class Value>
ArrayPtr make(const std::vector<Value>& values, const Shape& shape, const char* name) {
  const std::int64_t count = product(shape);
  // Shape [2, 3] needs 6 values; given 5, the error carries "6 (shape [2, 3])" and "5".
  if (count != static_cast<std::int64_t>(values.size())) {
    throw Supertonic3Error::invalidTensorShape(name,
                                               std::to_string(count) + " (shape " + platform::ml::describeShape(shape) + ")",
                                               std::to_string(values.size()));
  }
  return denseArray(values, shape);
}

}  // namespace

ArrayPtr makeFloat32(const std::vector<float>& values, const Shape& shape) {
  return make(values, shape, "makeFloat32");
}

ArrayPtr makeInt32(const std::vector<std::int32_t>& values, const Shape& shape) {
  return make(values, shape, "makeInt32");
}

std::vector<float> extractFloats(const MLMultiArray& array) { return arrayFloats(array); }

ArrayPtr reshaped(const ArrayPtr& array, const Shape& shape, const char* name) {
  const std::int64_t count = product(shape);
  if (array->count() != count) {
    throw Supertonic3Error::invalidTensorShape(name, platform::ml::describeShape(shape),
                                               "count=" + std::to_string(array->count()));
  }
  // Returning the same pointer means the result shares storage with the input, so a write through
  // one shows in the other. Any other case gets a separate array.
  if (array->shape() == shape && array->dataType() == platform::ml::MLMultiArrayDataType::float32 && array->isDense()) return array;
  // Row-major order is preserved: going from [1, 6] to [2, 3], the value at index 3 becomes the
  // first of row 1.
  return makeFloat32(extractFloats(*array), shape);
}

}  // namespace vocastrand::tts::supertonic3::Supertonic3MultiArray
