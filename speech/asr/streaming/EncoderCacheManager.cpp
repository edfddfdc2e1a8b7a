/*
 * Builds, clears and picks out the three state arrays that a streaming encoder passes from one
 * chunk to the next. A recognizer starts with zeroed caches, feeds them to a prediction and
 * replaces them with those extracted from its output. A reset goes back to zeros, reusing the
 * arrays where they still fit.
 */
#include "speech/asr/streaming/EncoderCacheManager.hpp"

#include "speech/foundation/ANEMemoryOptimizer.hpp"

namespace vocastrand::asr::streaming::EncoderCacheManager {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  auto array = MLMultiArray::make(shape, dataType);
  resetData(*array, 0.0);
  return array;
}

EncoderCaches createInitialCaches(const CacheConfig& config) {
  EncoderCaches caches;
  caches.channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
  caches.time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
  caches.len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
  return caches;
}

void zeroOrMake(std::shared_ptr<MLMultiArray>& array, const std::vector<std::int64_t>& shape,
                MLMultiArrayDataType dataType) {
  // A null pointer also takes the else branch, so this works for caches never made or not
  // returned. Zeroing in place is visible to everyone sharing the array, whereas replacing it
  // changes only this pointer.
  if (array && array->isDense() && array->dataType() == dataType && array->shape() == shape) {
    resetData(*array, 0.0);
  } else {
    array = createZeroArray(shape, dataType);
  }
}

void zeroOrMakeCaches(EncoderCaches& caches, const CacheConfig& config) {
  zeroOrMake(caches.channel, config.channelShape, MLMultiArrayDataType::float32);
  zeroOrMake(caches.time, config.timeShape, MLMultiArrayDataType::float32);
  zeroOrMake(caches.len, config.lenShape, MLMultiArrayDataType::int32);
}

platform::ml::MLPredictionOptions carriedCacheOptions() {
  platform::ml::MLPredictionOptions options;
  options.outputsMayShareInputs = true;
  return options;
}

EncoderCaches extractCachesFromOutput(const platform::ml::MLFeatureProvider& output, const std::string& channelKey,
                                      const std::string& timeKey, const std::string& lenKey) {
  const auto arrayOf = [&](const std::string& key) -> std::shared_ptr<MLMultiArray> {
    const auto value = output.featureValue(key);
    return value ? value->multiArrayValue() : nullptr;
  };
  // The order must match the members of EncoderCaches: channel, time, len. A missing output leaves
  // its member null, so check before feeding it back.
  return {arrayOf(channelKey), arrayOf(timeKey), arrayOf(lenKey)};
}

}  // namespace vocastrand::asr::streaming::EncoderCacheManager
