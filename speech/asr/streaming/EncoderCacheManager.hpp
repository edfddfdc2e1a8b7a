#pragma once
// Zeroed and extracted caches of cache-aware streaming encoders: such an encoder takes, next to each
// chunk's features, the state it returned for the previous chunk (channel cache, time cache, cache
// length), so a recognizer starts from zeroed caches and carries the returned ones forward.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::asr::streaming {

struct EncoderCaches {
  std::shared_ptr<platform::ml::MLMultiArray> channel;
  std::shared_ptr<platform::ml::MLMultiArray> time;
  std::shared_ptr<platform::ml::MLMultiArray> len;
};

namespace EncoderCacheManager {

struct CacheConfig {
  std::vector<std::int64_t> channelShape;
  std::vector<std::int64_t> timeShape;
  std::vector<std::int64_t> lenShape;
};

// A zero-filled array (allocation errors of the platform propagate).
std::shared_ptr<platform::ml::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                            platform::ml::MLMultiArrayDataType dataType);
// float32 channel and time caches and an int32 length, all zero, made in that order.
EncoderCaches createInitialCaches(const CacheConfig& config);
// Prediction options for a cache-aware encoder run: a cache the encoder hands back unchanged comes
// back as the very array that was fed (no copy). Sound because the recognizers never write a cache
// array: each chunk replaces the caches by the encoder's outputs.
platform::ml::MLPredictionOptions carriedCacheOptions();
// The named outputs that are present as multi-arrays; nullptr for the others. Never throws.
EncoderCaches extractCachesFromOutput(const platform::ml::MLFeatureProvider& output, const std::string& channelKey,
                                      const std::string& timeKey, const std::string& lenKey);

}  // namespace EncoderCacheManager

}  // namespace vocastrand::asr::streaming
