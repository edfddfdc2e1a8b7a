/*
 * Copies the leading values of a model output into float memory, picking the fastest route that
 * the array's layout and data type allow. readFloats() allocates the vector and leaves checking
 * and copying to copyFloats().
 */
#include "speech/tts/pockettts/PocketTtsArrays.hpp"

#include <cstring>
#include <string>

#include "platform/ml/HalfConversion.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"

namespace vocastrand::tts::pockettts {

using platform::ml::MLMultiArrayDataType;

void copyFloats(const platform::ml::MLMultiArray& array, float* destination, std::int64_t count) {
  // A count of zero or less leaves the destination untouched; otherwise the caller must provide
  // room for `count` floats.
  if (count <= 0) return;
  if (array.count() < count) {
    throw PocketTTSError::processingFailed("array of shape " + array.describeShape() + " holds fewer than " +
                                           std::to_string(count) + " values");
  }
  const auto n = static_cast<std::size_t>(count);
  // Block copies need a dense array, as padding would otherwise land among the values.
  if (array.isDense() && array.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(destination, array.dataPointer(), n * sizeof(float));
  } else if (array.isDense() && array.dataType() == MLMultiArrayDataType::float16) {
    platform::ml::convertHalvesToFloats(static_cast<const std::uint16_t*>(array.dataPointer()), destination, n);
  } else {
    for (std::int64_t i = 0; i < count; ++i) destination[i] = static_cast<float>(array[i]);
  }
}

std::vector<float> readFloats(const platform::ml::MLMultiArray& array, std::int64_t count) {
  // A negative count is clamped to an empty vector, since the cast would turn it into a huge size.
  std::vector<float> values(static_cast<std::size_t>(count > 0 ? count : 0));
  copyFloats(array, values.data(), count);
  return values;
}

}  // namespace vocastrand::tts::pockettts
