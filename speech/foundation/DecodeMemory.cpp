/*
 * Tunes the C library's allocator for the whole process and returns its free memory on request.
 */
#include "speech/foundation/DecodeMemory.hpp"

#include <malloc.h>

#include "platform/ml/MLModel.hpp"

namespace vocastrand {

bool keepDecodeMemoryForReuse() {
  static const bool accepted = [] {
    constexpr int kOwnMappingFrom = 32 << 20;
    constexpr int kTrimBeyond = 64 << 20;
    const bool mapping = mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom) == 1;
    const bool trim = mallopt(M_TRIM_THRESHOLD, kTrimBeyond) == 1;
    return mapping && trim;
  }();
  return accepted;
}

void handBackFreedMemory() {
  // Comes first because malloc_trim can hand back only what has already been freed.
  platform::ml::MLModel::releaseKeptTensorMemory();
  malloc_trim(0);
}

}  // namespace vocastrand
