/*
 * Copies between flat vectors and MLMultiArray in both directions. Both denseArray() overloads go
 * through one template that checks the count before it allocates and copies. arrayFloats() goes
 * the other way: it converts dense storage in bulk according to its data type and reads other
 * layouts by index.
 */
#include "speech/tts/common/ArrayFloats.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/ml/HalfConversion.hpp"

namespace vocastrand::tts {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// `Value` and `type` must describe the same element size, because the copy is measured in
// sizeof(Value); the two denseArray() overloads fix the valid pairs.
template <class Value>
platform::ml::MLMultiArrayPtr make(const std::vector<Value>& values, const std::vector<std::int64_t>& shape,
                                   MLMultiArrayDataType type) {
  const std::int64_t count = elementCount(shape);
  // Shape {2, 3} needs 6 values, a shape with a zero entry needs none, and an empty shape needs
  // exactly one.
  if (count != static_cast<std::int64_t>(values.size())) {
    throw std::invalid_argument("an array of shape " + platform::ml::describeShape(shape) + " holds " +
                                std::to_string(count) + " values, not " + std::to_string(values.size()));
  }
  auto array = MLMultiArray::make(shape, type);
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Value));
  return array;
}

}  // namespace

std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
  std::int64_t count = 1;
  for (const auto dim : shape) count *= dim;
  return count;
}

platform::ml::MLMultiArrayPtr denseArray(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
  return make(values, shape, MLMultiArrayDataType::float32);
}

platform::ml::MLMultiArrayPtr denseArray(const std::vector<std::int32_t>& values,
                                         const std::vector<std::int64_t>& shape) {
  return make(values, shape, MLMultiArrayDataType::int32);
}

std::vector<float> arrayFloats(const MLMultiArray& array) {
  const auto count = static_cast<std::size_t>(array.count());
  std::vector<float> values(count);
  if (count == 0) return values;
  // Bulk reads are right only when elements lie next to each other in row-major order; with
  // padding they would pick up filler. A dense array whose type has no case here falls out of the
  // switch to the indexed loop.
  if (array.isDense()) {
    switch (array.dataType()) {
      case MLMultiArrayDataType::float32:
        std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
        return values;
      case MLMultiArrayDataType::float16:
        platform::ml::convertHalvesToFloats(array.data<std::uint16_t>(), values.data(), count);
        return values;
      case MLMultiArrayDataType::float64: {
        const double* source = array.data<double>();
        std::transform(source, source + count, values.begin(), [](double v) { return static_cast<float>(v); });
        return values;
      }
      case MLMultiArrayDataType::int32: {
        const std::int32_t* source = array.data<std::int32_t>();
        // Beyond 2^24 a float cannot hold every integer, so 16777217 comes out as 16777216.
        std::transform(source, source + count, values.begin(), [](std::int32_t v) { return static_cast<float>(v); });
        return values;
      }
    }
  }
  // Padded or strided storage: element by element through the strides.
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
  return values;
}

}  // namespace vocastrand::tts
