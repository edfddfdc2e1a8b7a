#include "speech/tts/supertonic3/Supertonic3MultiArray.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ml/HalfConversion.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"

namespace vocastrand::tts::supertonic3::Supertonic3MultiArray {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::int64_t product(const Shape& shape) {
  std::int64_t count = 1;
  for (const auto dim : shape) count *= dim;
  return count;
}

template <class Value>
ArrayPtr make(const std::vector<Value>& values, const Shape& shape, MLMultiArrayDataType type, const char* name) {
  const std::int64_t count = product(shape);
  if (count != static_cast<std::int64_t>(values.size())) {
    throw Supertonic3Error::invalidTensorShape(name,
                                               std::to_string(count) + " (shape " + platform::ml::describeShape(shape) + ")",
                                               std::to_string(values.size()));
  }
  auto array = MLMultiArray::make(shape, type);
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Value));
  return array;
}

}  // namespace

ArrayPtr makeFloat32(const std::vector<float>& values, const Shape& shape) {
  return make(values, shape, MLMultiArrayDataType::float32, "makeFloat32");
}

ArrayPtr makeInt32(const std::vector<std::int32_t>& values, const Shape& shape) {
  return make(values, shape, MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> extractFloats(const MLMultiArray& array) {
  const auto count = static_cast<std::size_t>(array.count());
  std::vector<float> values(count);
  if (count == 0) return values;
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
        std::transform(source, source + count, values.begin(), [](std::int32_t v) { return static_cast<float>(v); });
        return values;
      }
    }
  }
  // Padded or strided storage: element by element through the strides.
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
  return values;
}

ArrayPtr reshaped(const ArrayPtr& array, const Shape& shape, const char* name) {
  const std::int64_t count = product(shape);
  if (array->count() != count) {
    throw Supertonic3Error::invalidTensorShape(name, platform::ml::describeShape(shape),
                                               "count=" + std::to_string(array->count()));
  }
  if (array->shape() == shape && array->dataType() == MLMultiArrayDataType::float32 && array->isDense()) return array;
  return makeFloat32(extractFloats(*array), shape);
}

}  // namespace vocastrand::tts::supertonic3::Supertonic3MultiArray
