#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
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

}  // namespace
}  // namespace corvane::server
