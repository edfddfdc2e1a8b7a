/*
 * Converts samples into a model's waveform input and model arrays back into plain floats.
 */
#include "speech/aux/ModelArrays.hpp"

#include <algorithm>

namespace vocastrand::aux {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> scaledWaveform(std::span<const float> samples) {
  auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(samples.size())}, MLMultiArrayDataType::float32);
  // 0.5 becomes 16384; nothing is clamped, so 1.5 becomes 49152.
  std::transform(samples.begin(), samples.end(), waveform->data<float>(), [](float s) { return s * 32768.0F; });
  return waveform;
}

std::vector<float> floatsFrom(const MLMultiArray& array, std::int64_t count) {
  if (count < 0) count = array.count();
  std::vector<float> values(static_cast<std::size_t>(count), 0.0F);
  // Bounds both copies: asking 4 values of a 3-element array gives those three and a 0, asking 2
  // gives the first two.
  const std::int64_t available = std::min(count, array.count());
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isDense()) {
    std::copy_n(array.data<float>(), available, values.begin());
  } else {
    for (std::int64_t i = 0; i < available; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
  }
  return values;
}

}  // namespace vocastrand::aux
