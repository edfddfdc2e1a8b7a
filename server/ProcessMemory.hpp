#pragma once
// How the speech server's process keeps the memory that a synthesis frees, and when it hands it
// back.
//
// A synthesis allocates and frees the same large model buffers on every request (tens of MB for
// a few sentences). With the C library's defaults each of them is a fresh mapping of the kernel,
// so every page is faulted in again on every request, and freed heap tops are handed back at
// once: on a caption of two sentences the page faults cost more than the models' arithmetic.
// The server instead keeps freed memory in one heap for the next request: no block is given its
// own mapping, all threads share that one heap (speech runs on changing pool threads, each of
// which would otherwise fill a heap of its own), and the heap's top is only trimmed when over
// 1 GiB of it lies free.
//
// Kept for ever, that memory would grow with use: a long request's reply leaves its pages behind,
// and blocks of ever other sizes leave free holes between live ones that stay resident. So the
// server hands freed pages back (FreedMemoryReturn) when a request leaves more than a reserve of
// them free, and whenever it has been idle for a while; the next request then faults in again the
// pages it needs.

#include <cstddef>
#include <functional>
#include <mutex>

#include "speech/foundation/DecodeMemory.hpp"

namespace corvane::server {

// Call once at start-up, before any thread is started. Returns false when the C library refused
// a setting (the process then runs with the library's defaults for it).
bool keepFreedMemoryForReuse();

// Bytes the heap holds free (resident or not).
std::size_t heapFreeBytes();
// Hands every whole free page of the heap back to the kernel (malloc_trim).
using vocastrand::handBackFreedMemory;

// When freed memory goes back: once no request is in flight (a speech request, or a large request
// body being read), after a request that left more than `keptFreeBytes` free, and when the server
// has been idle for a while. Thread-safe.
// The heap as FreedMemoryReturn sees it (tests give their own).
struct HeapAccess {
  std::function<std::size_t()> freeBytes = heapFreeBytes;
  std::function<void()> handBack = handBackFreedMemory;
};

class FreedMemoryReturn {
 public:
  // What a caption's synthesis takes again at once: kept, so that ordinary requests do not
  // fault their pages in again.
  static constexpr std::size_t kKeptFreeBytes = std::size_t{128} << 20;

  explicit FreedMemoryReturn(HeapAccess heap = {}, std::size_t keptFreeBytes = kKeptFreeBytes);

  void requestBegan();
  // Hands back when it was the last request in flight and the heap holds more than the reserve.
  void requestEnded();
  // The server has been idle for a while: hands back when no request is in flight.
  void idle();

 private:
  HeapAccess heap_;
  const std::size_t keptFreeBytes_;
  std::mutex mutex_;
  int inFlight_ = 0;
};

}  // namespace corvane::server
