#pragma once
// A process-wide cache of reusable aligned arrays by shape and data type. getArray hands out the
// most recently returned array of a key (not cleared) or a new zero-cleared one; returnArray takes
// an array back while its key's list is below its share of the capacity. Calls are serialised on
// the cache's own lock; the arrays are owned by whoever took them until they are returned.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/foundation/ANEMemoryUtils.hpp"

namespace vocastrand {

class MLArrayCache {
 public:
  struct CacheKey {
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType;
    bool operator==(const CacheKey&) const = default;
  };
  struct CacheKeyHash {
    std::size_t operator()(const CacheKey& key) const noexcept;
  };

  explicit MLArrayCache(std::size_t maxCacheSize = 100) : maxCacheSize_(maxCacheSize) {}

  // Throws ANEMemoryError when a new array cannot be allocated.
  std::shared_ptr<MLMultiArray> getArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
  void returnArray(std::shared_ptr<MLMultiArray> array);
  // Fills min(capacity / pairs, 5) new arrays per pair (none when there are more pairs than the
  // capacity: the lists are emptied). A pair whose allocation fails is left as it was.
  void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes);
  void clear();

  // Arrays held for a key, and the number of keys (for diagnostics and tests).
  std::size_t cachedCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
  std::size_t keyCount();

 private:
  std::mutex mutex_;
  std::unordered_map<CacheKey, std::vector<std::shared_ptr<MLMultiArray>>, CacheKeyHash> cache_;
  std::size_t maxCacheSize_;
};

// The process's cache, created on first use with a capacity of 100 and kept until the process ends
// (usable by jobs still running while static objects are destroyed at exit).
MLArrayCache& sharedMLArrayCache();

}  // namespace vocastrand
