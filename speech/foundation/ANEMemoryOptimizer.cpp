/*
 * Hands out aligned arrays, fresh or pooled by key, and fills or copies array contents. Allocation
 * and views are delegated to ANEMemoryUtils, with errors adjusted on the way out. The pool methods
 * share bufferPool_ under bufferLock_, while the copy, view and free functions touch only their
 * arguments. The fill and copy helpers take a block path when the layout has no gaps and go
 * through element access otherwise.
 */
#include "speech/foundation/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/ml/Half.hpp"

namespace vocastrand {

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                     MLMultiArrayDataType dataType) {
  try {
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
  } catch (const ANEMemoryError&) {
    // Keeps the original error kind; other standard exceptions lose their message and become
    // allocationFailed.
    throw;
  } catch (const std::exception&) {
    throw ANEMemoryError(ANEMemoryErrorKind::allocationFailed);
  }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                  const std::vector<std::int64_t>& shape,
                                                                  MLMultiArrayDataType dataType) {
  // Held from lookup to insertion, so two threads asking for the same new key get the same array.
  // The mutex is not recursive, so nothing called from here may lock it again.
  std::lock_guard lock(bufferLock_);
  auto found = bufferPool_.find(key);
  if (found != bufferPool_.end() && found->second->shape() == shape && found->second->dataType() == dataType) {
    return found->second;
  }
  auto array = createAlignedArray(shape, dataType);
  // The array is allocated before operator[] can insert the key, so a failed allocation leaves no
  // null entry for the lookup above to dereference. Callers still holding a replaced array keep it
  // alive through their own pointer.
  bufferPool_[key] = array;
  return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                MLMultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock_);
  // An assignment evaluates its right side first, so here too a throwing allocation adds no empty
  // entry.
  bufferPool_[key] = createAlignedArray(shape, dataType);
}

void ANEMemoryOptimizer::clearBufferPool() {
  std::lock_guard lock(bufferLock_);
  // Releases only the pool's references; arrays still held by callers stay valid.
  bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MLMultiArray& destination,
                                       std::int64_t offset, bool pad) {
  if (destination.dataType() != MLMultiArrayDataType::float32) return;
  // An offset equal to the count is accepted: the room is then 0 and nothing is written.
  if (offset < 0 || offset > destination.count()) {
    throw std::out_of_range("optimizedCopy: offset " + std::to_string(offset) + " is past the destination's " +
                            std::to_string(destination.count()) + " elements");
  }
  float* to = static_cast<float*>(destination.dataPointer()) + offset;
  const std::int64_t room = destination.count() - offset;
  const std::int64_t n = std::min<std::int64_t>(room, static_cast<std::int64_t>(source.size()));
  std::memmove(to, source.data(), static_cast<std::size_t>(n) * sizeof(float));
  // Elements before the offset are not touched. With 10 elements, offset 4 and 3 source values,
  // the room is 6, elements 4 to 6 are copied and 7 to 9 cleared.
  if (pad && n < room) std::memset(to + n, 0, static_cast<std::size_t>(room - n) * sizeof(float));
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                     const std::vector<std::int64_t>& shape,
                                                                     std::int64_t offset) {
  try {
    return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
  } catch (const ANEMemoryError& error) {
    // The view builder reports a negative offset and a view past the source's span alike as
    // invalidShape, which callers of this class see as a bounds error.
    if (error.kind() == ANEMemoryErrorKind::invalidShape) throw ANEMemoryError(ANEMemoryErrorKind::invalidArrayBounds);
    throw;
  }
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
  if (array.count() == 0) return;
  // The values are unused; volatile keeps the compiler from dropping the reads.
  volatile double first = array[0];
  volatile double last = array[array.count() - 1];
  (void)first;
  (void)last;
}

void resetData(MLMultiArray& array, double value) {
  const std::size_t size = ANEMemoryUtils::getElementSize(array.dataType());
  if (static_cast<std::size_t>(array.count()) * size == array.byteLength()) {
    const auto count = static_cast<std::size_t>(array.count());
    if (value == 0) {
      // All-zero bytes mean zero in each element type, so this also serves float16. A value of
      // -0.0 compares equal to 0 and is stored as positive zero.
      std::memset(array.dataPointer(), 0, array.byteLength());
      return;
    }
    switch (array.dataType()) {
      case MLMultiArrayDataType::int32: {
        auto* data = array.data<std::int32_t>();
        std::fill(data, data + count, static_cast<std::int32_t>(value));
        return;
      }
      case MLMultiArrayDataType::float64: {
        auto* data = array.data<double>();
        std::fill(data, data + count, value);
        return;
      }
      case MLMultiArrayDataType::float32: {
        auto* data = array.data<float>();
        std::fill(data, data + count, static_cast<float>(value));
        return;
      }
      // A non-zero float16 fill has no typed branch and falls through to the element loop below.
      case MLMultiArrayDataType::float16: break;
    }
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
}

void copyData(MLMultiArray& destination, const MLMultiArray& source) {
  const std::size_t size = ANEMemoryUtils::getElementSize(destination.dataType());
  // Equal strides matter as much as equal shapes, since a block move carries the source's layout
  // over unchanged.
  if (destination.dataType() == source.dataType() && destination.shape() == source.shape() &&
      destination.strides() == source.strides() &&
      static_cast<std::size_t>(destination.count()) * size == destination.byteLength()) {
    std::memmove(destination.dataPointer(), source.dataPointer(), source.byteLength());
    return;
  }
  // Only the counts are compared, so shapes may differ and a longer source is cut: a destination
  // of 4 elements takes the first 4 of 6.
  if (destination.count() > source.count()) {
    throw std::invalid_argument("copyData: destination has " + std::to_string(destination.count()) +
                                " elements but the source only " + std::to_string(source.count()));
  }
  for (std::int64_t i = 0; i < destination.count(); ++i) destination.setValue(i, source[i]);
}

}  // namespace vocastrand
