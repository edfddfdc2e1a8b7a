#include "server/ProcessMemory.hpp"

#include <malloc.h>

#include <utility>

namespace corvane::server {

bool keepFreedMemoryForReuse() {
  constexpr int kTrimThreshold = 1 << 30;
  bool accepted = mallopt(M_ARENA_MAX, 1) == 1;
  accepted = mallopt(M_MMAP_MAX, 0) == 1 && accepted;
  accepted = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1 && accepted;
  return accepted;
}

std::size_t heapFreeBytes() { return mallinfo2().fordblks; }

FreedMemoryReturn::FreedMemoryReturn(HeapAccess heap, std::size_t keptFreeBytes)
    : heap_(std::move(heap)), keptFreeBytes_(keptFreeBytes) {}

void FreedMemoryReturn::requestBegan() {
  std::lock_guard lock(mutex_);
  ++inFlight_;
}

void FreedMemoryReturn::requestEnded() {
  {
    std::lock_guard lock(mutex_);
    if (inFlight_ > 0) --inFlight_;
    if (inFlight_ > 0) return;
  }
  // Outside the lock: a request that begins meanwhile only takes pages again (the C library
  // serialises its own work).
  if (heap_.freeBytes() > keptFreeBytes_) heap_.handBack();
}

void FreedMemoryReturn::idle() {
  {
    std::lock_guard lock(mutex_);
    if (inFlight_ > 0) return;
  }
  heap_.handBack();
}

}  // namespace corvane::server
