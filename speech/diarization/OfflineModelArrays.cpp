/*
 * Moves float data between plain vectors and model arrays whose rows may be padded, and runs
 * inputs through a model one by one. Rows are reached through the strides, which count elements
 * rather than bytes. Reading values out goes through a dense float32 array first, so a padded or
 * differently typed array costs a conversion, while a dense float32 one is shared rather than
 * copied.
 */
#include "speech/diarization/OfflineModelArrays.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "speech/foundation/ANEMemoryOptimizer.hpp"

namespace vocastrand::diarization {

using platform::ml::MLMultiArray;

// With a first-axis stride of 16, row 2 starts 32 floats in, whatever the row's visible length. An
// array without axes has no stride to read and gives its base. The row is not range-checked.
float* firstAxisRow(const MLMultiArray& array, std::int64_t row) {
  float* base = array.data<float>();
  if (array.shape().empty()) return base;
  return base + row * array.strides()[0];
}

void copyLeading(MLMultiArray& array, std::span<const float> values) {
  float* base = array.data<float>();
  const auto count = std::min<std::int64_t>(array.count(), static_cast<std::int64_t>(values.size()));
  if (count <= 0) return;
  if (array.isDense() || array.shape().size() < 2) {
    std::memcpy(base, values.data(), static_cast<std::size_t>(count) * sizeof(float));
    return;
  }
  // Copies row by row. With shape {2, 10}, a row stride of 16 and 15 values, ten go to offset 0
  // and five to offset 16. The step can't be zero, because a positive count means that no axis is
  // empty.
  const std::int64_t inner = array.shape().back();
  for (std::int64_t start = 0; start < count; start += inner) {
    const auto length = std::min(inner, count - start);
    std::memcpy(base + array.offsetOf(start), values.data() + start, static_cast<std::size_t>(length) * sizeof(float));
  }
}

std::shared_ptr<MLMultiArray> denseFloat32(const std::shared_ptr<MLMultiArray>& array) {
  if (array->dataType() == platform::ml::MLMultiArrayDataType::float32 && array->isDense()) return array;
  auto dense = MLMultiArray::make(array->shape(), platform::ml::MLMultiArrayDataType::float32);
  copyData(*dense, *array);
  return dense;
}

std::vector<float> floatValues(const std::shared_ptr<MLMultiArray>& array) {
  const auto dense = denseFloat32(array);
  const float* values = dense->data<float>();
  return {values, values + dense->count()};
}

std::vector<platform::ml::MLDictionaryFeatureProvider> predictBatch(
    const platform::ml::MLModel& model, const std::vector<std::shared_ptr<platform::ml::MLFeatureProvider>>& inputs) {
  std::vector<platform::ml::MLDictionaryFeatureProvider> results;
  results.reserve(inputs.size());
  for (const auto& input : inputs) results.push_back(model.prediction(*input));
  return results;
}

void emitProfileLog(const std::string& message, const AppLogger& logger) {
  const std::string line = "[Profiling] " + message + "\n";
  std::size_t written = 0;
  // A write may take just part of the line, so the rest is tried again; an interrupted call is
  // repeated. A result of 0 sets no errno, so it is reported as EIO.
  while (written < line.size()) {
    const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      logger.warning(std::string("Failed to write profiling log: ") + std::strerror(result < 0 ? errno : EIO));
      return;
    }
    written += static_cast<std::size_t>(result);
  }
}

}  // namespace vocastrand::diarization
