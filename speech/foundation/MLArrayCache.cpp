#include "speech/foundation/MLArrayCache.hpp"

#include <algorithm>

namespace vocastrand {

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
  std::size_t hash = std::hash<std::size_t>{}(key.shape.size());
  auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
  for (auto dimension : key.shape) mix(std::hash<std::int64_t>{}(dimension));
  mix(static_cast<std::size_t>(key.dataType));
  return hash;
}

std::shared_ptr<MLMultiArray> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                     MLMultiArrayDataType dataType) {
  std::lock_guard lock(mutex_);
  auto found = cache_.find(CacheKey{shape, dataType});
  if (found != cache_.end() && !found->second.empty()) {
    auto array = std::move(found->second.back());
    found->second.pop_back();
    return array;
  }
  return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MLMultiArray> array) {
  if (!array) return;
  std::lock_guard lock(mutex_);
  CacheKey key{array->shape(), array->dataType()};
  const std::size_t share = maxCacheSize_ / std::max<std::size_t>(cache_.size(), 1);
  auto found = cache_.find(key);
  const std::size_t held = found == cache_.end() ? 0 : found->second.size();
  if (held < share) cache_[key].push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
  std::lock_guard lock(mutex_);
  const std::size_t pairs = shapes.size();
  if (pairs == 0) return;
  const std::size_t perPair = pairs <= maxCacheSize_ ? std::min<std::size_t>(maxCacheSize_ / pairs, 5) : 0;
  for (const auto& [shape, dataType] : shapes) {
    std::vector<std::shared_ptr<MLMultiArray>> arrays;
    try {
      for (std::size_t i = 0; i < perPair; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
    } catch (const std::exception&) {
      continue;  // this pair stays as it was; the others still warm up
    }
    cache_[CacheKey{shape, dataType}] = std::move(arrays);
  }
}

void MLArrayCache::clear() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

std::size_t MLArrayCache::cachedCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  std::lock_guard lock(mutex_);
  auto found = cache_.find(CacheKey{shape, dataType});
  return found == cache_.end() ? 0 : found->second.size();
}

std::size_t MLArrayCache::keyCount() {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

MLArrayCache& sharedMLArrayCache() {
  // Never destroyed: jobs of the shared thread pool (prewarming, clearing) may still use it while
  // the process's static objects are destroyed at exit, and the pool may have been created first
  // (so it is joined only after a destroyed cache would be gone).
  static MLArrayCache* const cache = new MLArrayCache(100);
  return *cache;
}

}  // namespace vocastrand
