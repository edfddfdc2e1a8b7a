#pragma once
// A keyed pool of aligned multi-arrays: each key holds one array, handed back as the same object
// while the requested shape and type match. Safe to share between threads (one lock guards the
// pool, allocation included); the arrays themselves are not guarded.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "speech/foundation/ANEMemoryUtils.hpp"

namespace vocastrand {

class ANEMemoryOptimizer {
 public:
  static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
  static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

  ANEMemoryOptimizer() = default;

  // A zero-cleared aligned array; any failure is reported as ANEMemoryError (allocationFailed
  // unless it already was an ANEMemoryError).
  std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                   MLMultiArrayDataType dataType);

  // The array under `key` when its shape and type match (not cleared); otherwise a new zero-cleared
  // one that replaces it. On failure the pool is unchanged.
  std::shared_ptr<MLMultiArray> getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                MLMultiArrayDataType dataType);
  // Stores a new zero-cleared array under `key`, whatever was there.
  void initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                              MLMultiArrayDataType dataType);
  void clearBufferPool();

  // Writes min(destination count − offset, source size) floats from element `offset` on, treating
  // the destination as dense; with `pad` the rest of the destination is cleared. A destination
  // that is not float32 is left as it is. Throws std::out_of_range for an offset past the end.
  void optimizedCopy(std::span<const float> source, MLMultiArray& destination, std::int64_t offset, bool pad);

  // A view of `source` from element `offset` with `shape` and its optimal strides; throws
  // ANEMemoryError(invalidArrayBounds) when it would reach past the source. Keeps the source alive.
  std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                   const std::vector<std::int64_t>& shape, std::int64_t offset);

 private:
  std::mutex bufferLock_;
  std::map<std::string, std::shared_ptr<MLMultiArray>> bufferPool_;
};

// Reads the first and last elements (warms the pages the next model call touches).
void prefetchToNeuralEngine(const MLMultiArray& array);
// Sets every element to `value`: a dense array is cleared or filled in one pass, anything else
// element by element through the strides.
void resetData(MLMultiArray& array, double value);
// Copies `source` into `destination`: one block move when both have the same type, shape and
// strides and the destination is dense; else element by element in row-major order. Throws
// std::invalid_argument when the destination has more elements than the source.
void copyData(MLMultiArray& destination, const MLMultiArray& source);

}  // namespace vocastrand
