#include "server/ProcessMemory.hpp"

#include <malloc.h>

namespace corvane::server {

bool keepFreedMemoryForReuse() {
  constexpr int kTrimThreshold = 1 << 30;
  bool accepted = mallopt(M_ARENA_MAX, 1) == 1;
  accepted = mallopt(M_MMAP_MAX, 0) == 1 && accepted;
  accepted = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1 && accepted;
  return accepted;
}

}  // namespace corvane::server
