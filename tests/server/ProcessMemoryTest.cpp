#include <gtest/gtest.h>
#include <malloc.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "server/ProcessMemory.hpp"

namespace corvane::server {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator ignores the C library's settings
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// A block of the size a synthesis of a few sentences frees and allocates again: above the C
// library's largest threshold for giving a block its own mapping.
constexpr std::size_t kBlock = 40u << 20;

// A speech request's buffer: allocated, written and freed on a thread other than the main one,
// as the server's speech threads do.
void allocateWriteAndFreeOnAnotherThread() {
  const std::size_t mappedBefore = mallinfo2().hblkhd;
  std::thread([mappedBefore] {
    void* block = std::malloc(kBlock);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    const struct mallinfo2 held = mallinfo2();
    EXPECT_EQ(held.hblkhd, mappedBefore) << "the block got a mapping of its own";
    EXPECT_GE(held.uordblks, kBlock) << "the block is not in the shared heap";
    std::free(block);
  }).join();
}

TEST(ProcessMemoryTest, FreedBlocksStayInTheOneHeapForTheNextRequest) {
  if (kOwnAllocator) GTEST_SKIP() << "built with a sanitizer, whose allocator has its own policy";
  ASSERT_TRUE(keepFreedMemoryForReuse());

  allocateWriteAndFreeOnAnotherThread();
  const struct mallinfo2 afterFirst = mallinfo2();
  EXPECT_GE(afterFirst.arena, kBlock) << "the heap was trimmed";
  EXPECT_GE(afterFirst.fordblks, kBlock) << "the freed block was handed back";

  // The next request of the same size takes the kept memory: the heap does not grow by it.
  allocateWriteAndFreeOnAnotherThread();
  EXPECT_LT(mallinfo2().arena, afterFirst.arena + kBlock / 2);
}

// Resident pages of this process, in bytes.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// With freed memory kept in the heap, a large request's pages stay resident until they are
// handed back.
TEST(ProcessMemoryTest, HandingBackReturnsTheFreedPagesOfTheHeap) {
  if (kOwnAllocator) GTEST_SKIP() << "built with a sanitizer, whose allocator has its own policy";
  ASSERT_TRUE(keepFreedMemoryForReuse());
  constexpr std::size_t kLarge = 256u << 20;
  // A small live block after the large one, so that the freed pages lie inside the heap, not at
  // its top.
  char* large = static_cast<char*>(std::malloc(kLarge));
  ASSERT_NE(large, nullptr);
  void* after = std::malloc(64);
  std::memset(large, 1, kLarge);
  // The compiler must not drop the block as unused.
  asm volatile("" : : "r"(large) : "memory");
  std::free(large);
  EXPECT_GE(heapFreeBytes(), kLarge);
  const std::size_t before = residentBytes();
  handBackFreedMemory();
  EXPECT_LT(residentBytes() + kLarge / 2, before);
  std::free(after);
}

// The return's decisions, on a heap the test makes up.
TEST(ProcessMemoryTest, MemoryGoesBackWhenTheLastRequestLeavesMoreThanTheReserveOrWhenIdle) {
  std::size_t freeBytes = 0;
  int handedBack = 0;
  FreedMemoryReturn memory({[&] { return freeBytes; }, [&] { ++handedBack; }}, 1000);
  const struct {
    std::size_t freeBytes;
    int inFlightBefore;  // requests begun before the one that ends
    bool handsBack;
  } cases[] = {
      {1001, 0, true},   // the last request left more than the reserve
      {1000, 0, false},  // no more than the reserve
      {5000, 1, false},  // another request is still in flight
  };
  for (const auto& c : cases) {
    freeBytes = c.freeBytes;
    for (int i = 0; i < c.inFlightBefore; ++i) memory.requestBegan();
    memory.requestBegan();
    handedBack = 0;
    memory.requestEnded();
    EXPECT_EQ(handedBack, c.handsBack ? 1 : 0) << c.freeBytes << " " << c.inFlightBefore;
    // Idle while a request is in flight: nothing; once none is: everything, whatever is free.
    handedBack = 0;
    memory.idle();
    EXPECT_EQ(handedBack, c.inFlightBefore > 0 ? 0 : 1);
    for (int i = 0; i < c.inFlightBefore; ++i) memory.requestEnded();
  }
  freeBytes = 0;
  handedBack = 0;
  memory.idle();
  EXPECT_EQ(handedBack, 1);
}

}  // namespace
}  // namespace corvane::server
