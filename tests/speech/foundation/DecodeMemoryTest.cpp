#include "speech/foundation/DecodeMemory.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// Where a block of `bytes` lives while it is held, and what the heap keeps once it is freed.
struct BlockFate {
  bool ownMapping = false;   // the block had a mapping of its own
  std::size_t keptFree = 0;  // free bytes the heap holds after the block went back
};

void* volatile escaped = nullptr;  // keeps the compiler from dropping the allocation

BlockFate fateOf(std::size_t bytes) {
  const std::size_t mappedBefore = mallinfo2().hblkhd;
  void* block = std::malloc(bytes);
  std::memset(block, 1, bytes);
  escaped = block;
  BlockFate fate;
  fate.ownMapping = mallinfo2().hblkhd >= mappedBefore + bytes;
  std::free(escaped);
  fate.keptFree = mallinfo2().fordblks;
  return fate;
}

TEST(DecodeMemory, AFreedWindowSizedBlockStaysInTheHeapForTheNextWindow) {
  constexpr std::size_t window = 4 << 20;
  // The C library's default: the first block of this size gets a mapping of its own and goes back
  // to the kernel when freed.
  const BlockFate before = fateOf(window);
  EXPECT_TRUE(before.ownMapping);

  ASSERT_TRUE(vocastrand::keepDecodeMemoryForReuse());
  ASSERT_TRUE(vocastrand::keepDecodeMemoryForReuse());  // later calls change nothing
  for (const std::size_t bytes : {window, std::size_t{20} << 20}) {
    SCOPED_TRACE(bytes);
    const BlockFate kept = fateOf(bytes);
    EXPECT_FALSE(kept.ownMapping);
    EXPECT_GE(kept.keptFree, bytes);  // the freed block stays, ready for the next window
  }
  // A whole recording's samples still get their own mapping and go back when freed.
  EXPECT_TRUE(fateOf(std::size_t{48} << 20).ownMapping);
}

}  // namespace
