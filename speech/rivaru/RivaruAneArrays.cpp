/*
 * Builds zero-filled arrays and moves numbers into and out of them. The typed builders get their
 * storage from makeArray, have the element count checked, then either write plain values or hand
 * an existing array to arraycopy::copyInto. isContiguous decides whether memory can be taken as
 * one block or has to be walked through strides. The arraycopy functions receive that verdict as a
 * flag and do not test it themselves, so a caller must pass the result for the very arrays it
 * hands over.
 */
#include "speech/rivaru/RivaruAneArrays.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/ml/HalfConversion.hpp"
#include "speech/rivaru/RivaruAneArrayCopy.hpp"

namespace vocastrand::rivaru {
namespace RivaruAneArrays {

using platform::ml::elementSize;

MLMultiArrayPtr makeArray(const Shape& shape, MLMultiArrayDataType dataType) {
  const std::size_t size = elementSize(dataType);
  std::size_t count = 1;
  for (const std::int64_t dimension : shape) {
    if (dimension < 0) throw std::invalid_argument("negative dimension in " + platform::ml::describeShape(shape));
    // Dividing the limit first catches a product that would wrap around, and the zero test keeps
    // the division valid. Once a dimension of 0 has been multiplied in, the count stays 0.
    if (dimension != 0 && count > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(dimension)) {
      throw std::invalid_argument("array of shape " + platform::ml::describeShape(shape) + " is too large");
    }
    count *= static_cast<std::size_t>(dimension);
  }
  // Leaves room for the slack and for rounding up to the alignment, so the byte arithmetic below
  // cannot overflow.
  if (count > (static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) - slackBytes - 64) / size) {
    throw std::invalid_argument("array of shape " + platform::ml::describeShape(shape) + " is too large");
  }
  std::size_t reserved = count * size + slackBytes;
  // std::aligned_alloc wants a size that is a multiple of the alignment: three float32 values need
  // 12 + 16384 = 16396 bytes, which rounds up to 257 * 64 = 16448.
  reserved = (reserved + MLMultiArray::alignment - 1) / MLMultiArray::alignment * MLMultiArray::alignment;
  void* storage = std::aligned_alloc(MLMultiArray::alignment, reserved);
  if (storage == nullptr) throw std::bad_alloc();
  std::memset(storage, 0, reserved);
  // The deleter must stay std::free, the release that matches std::aligned_alloc.
  return MLMultiArray::wrap(storage, shape, dataType, platform::ml::denseStrides(shape),
                            [](void* data) { std::free(data); });
}

MLMultiArrayPtr int32Array(const Shape& shape, std::span<const std::int32_t> values) {
  auto array = makeArray(shape, MLMultiArrayDataType::int32);
  // Has to come before the copy, which writes as many elements as the span holds, whatever the
  // shape says.
  arraycopy::requireCount(*array, values.size());
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

MLMultiArrayPtr float32Array(const Shape& shape, std::span<const float> values) {
  auto array = makeArray(shape, MLMultiArrayDataType::float32);
  arraycopy::requireCount(*array, values.size());
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

MLMultiArrayPtr float16Array(const Shape& shape, std::span<const float> values) {
  auto array = makeArray(shape, MLMultiArrayDataType::float16);
  arraycopy::requireCount(*array, values.size());
  platform::ml::convertFloatsToHalves(values.data(), array->data<std::uint16_t>(), values.size());
  return array;
}

// Only the element counts have to agree, so this can also reshape: a source of shape {6} fills a
// target of shape {2, 3} in row-major order.
MLMultiArrayPtr float32Array(const Shape& shape, const MLMultiArray& source) {
  auto target = makeArray(shape, MLMultiArrayDataType::float32);
  arraycopy::copyInto(source, *target, isContiguous(source) && isContiguous(*target));
  return target;
}

MLMultiArrayPtr float16Array(const Shape& shape, const MLMultiArray& source) {
  auto target = makeArray(shape, MLMultiArrayDataType::float16);
  arraycopy::copyInto(source, *target, isContiguous(source) && isContiguous(*target));
  return target;
}

std::vector<float> readFloats(const MLMultiArray& array) { return arraycopy::readFloats(array, isContiguous(array)); }

// For shape {2, 1, 3} with strides {3, 99, 1} the expected stride goes 1, 3, 3 and the result is
// true, because the stride of a dimension of size 1 is never used to step. Strides {4, 4, 1} give
// false: the outer 4 is not the expected 3, so there is a gap after each row.
bool isContiguous(const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  if (shape.size() != strides.size()) return false;
  std::int64_t expected = 1;
  // The test runs before the decrement, so the unsigned index covers size - 1 down to 0 and an
  // empty shape skips the loop.
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (shape[i] > 1 && strides[i] != expected) return false;
    expected *= std::max<std::int64_t>(shape[i], 1);
  }
  return true;
}

}  // namespace RivaruAneArrays

namespace arraycopy {

void requireCount(const platform::ml::MLMultiArray& array, std::size_t count) {
  if (static_cast<std::int64_t>(count) != array.count()) {
    throw std::invalid_argument(std::to_string(count) + " values for an array of shape " + array.describeShape());
  }
}

void copyInto(const platform::ml::MLMultiArray& source, platform::ml::MLMultiArray& target, bool bothContiguous) {
  using platform::ml::MLMultiArrayDataType;
  requireCount(target, static_cast<std::size_t>(source.count()));
  const std::size_t count = static_cast<std::size_t>(source.count());
  if (count == 0) return;
  const auto from = source.dataType();
  const auto to = target.dataType();
  // Equal types need no conversion, so this branch serves int32 as well as the float types.
  if (bothContiguous && from == to) {
    std::memcpy(target.dataPointer(), source.dataPointer(), count * platform::ml::elementSize(to));
  } else if (bothContiguous && from == MLMultiArrayDataType::float16 && to == MLMultiArrayDataType::float32) {
    platform::ml::convertHalvesToFloats(source.data<std::uint16_t>(), target.data<float>(), count);
  } else if (bothContiguous && from == MLMultiArrayDataType::float32 && to == MLMultiArrayDataType::float16) {
    platform::ml::convertFloatsToHalves(source.data<float>(), target.data<std::uint16_t>(), count);
  } else {
    // Element by element through both arrays' strides, each value read as a float.
    for (std::int64_t i = 0; i < source.count(); ++i) target.setValue(i, static_cast<float>(source[i]));
  }
}

// The vector is sized first and filled in place. Int32 input takes the element loop even when
// contiguous, as its bits are not floats; magnitudes above 2^24 may be rounded there.
std::vector<float> readFloats(const platform::ml::MLMultiArray& array, bool contiguous) {
  using platform::ml::MLMultiArrayDataType;
  const std::size_t count = static_cast<std::size_t>(array.count());
  std::vector<float> values(count);
  if (count == 0) return values;
  if (contiguous && array.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
  } else if (contiguous && array.dataType() == MLMultiArrayDataType::float16) {
    platform::ml::convertHalvesToFloats(array.data<std::uint16_t>(), values.data(), count);
  } else {
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
  }
  return values;
}

}  // namespace arraycopy
}  // namespace vocastrand::rivaru
