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
// Zero-fills `array` in place when it is a dense array of this shape and type, else replaces it by
// a new zero array: a reset then touches no fresh memory (page faults of megabytes of real-size
// caches cost more than zeroing them).
void zeroOrMake(std::shared_ptr<platform::ml::MLMultiArray>& array, const std::vector<std::int64_t>& shape,
                platform::ml::MLMultiArrayDataType dataType);
// zeroOrMake for each cache of `caches`, with the shapes and types createInitialCaches gives.
void zeroOrMakeCaches(EncoderCaches& caches, const CacheConfig& config);
// Prediction options for a cache-aware encoder run: a cache the encoder hands back unchanged comes
// back as the very array that was fed (no copy). Sound because the recognizers write no cache array
// while an output may still share it: each chunk replaces the caches by the encoder's outputs, and
// only a reset, when the manager alone holds them, zeroes them in place.
platform::ml::MLPredictionOptions carriedCacheOptions();
// The named outputs that are present as multi-arrays; nullptr for the others. Never throws.
EncoderCaches extractCachesFromOutput(const platform::ml::MLFeatureProvider& output, const std::string& channelKey,
                                      const std::string& timeKey, const std::string& lenKey);

}  // namespace EncoderCacheManager

}  // namespace vocastrand::asr::streaming
