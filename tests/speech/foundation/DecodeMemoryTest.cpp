#include "speech/foundation/DecodeMemory.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// What the policy changes, as one line: the C library's default for a window-sized block first
// (its own mapping, handed back when freed), then the kept window-sized blocks, then a whole
// recording's samples.
std::string policyOutcome() {
  constexpr std::size_t window = 4 << 20;
  std::string outcome = "default: own mapping " + std::to_string(fateOf(window).ownMapping);
  const bool accepted = vocastrand::keepDecodeMemoryForReuse();
  const bool acceptedAgain = vocastrand::keepDecodeMemoryForReuse();  // later calls change nothing
  outcome += "; accepted " + std::to_string(accepted) + std::to_string(acceptedAgain);
  for (const std::size_t bytes : {window, std::size_t{20} << 20}) {
    const BlockFate kept = fateOf(bytes);
    // The freed block stays in the heap, ready for the next window.
    outcome += "; " + std::to_string(bytes >> 20) + " MiB: own mapping " + std::to_string(kept.ownMapping) +
               ", kept " + std::to_string(kept.keptFree >= bytes);
  }
  outcome += "; 48 MiB: own mapping " + std::to_string(fateOf(std::size_t{48} << 20).ownMapping);
  return outcome;
}

[[noreturn]] void reportPolicyOutcome() {
  std::fprintf(stderr, "%s\n", policyOutcome().c_str());
  std::exit(0);
}

// The policy is process-wide and the C library raises its own mapping threshold whenever a mapped
// block is freed, so earlier tests in the same process would change the default this compares
// against: the test runs in a child process of its own.
TEST(DecodeMemory, AFreedWindowSizedBlockStaysInTheHeapForTheNextWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(reportPolicyOutcome(), testing::ExitedWithCode(0),
              "default: own mapping 1; accepted 11; 4 MiB: own mapping 0, kept 1; "
              "20 MiB: own mapping 0, kept 1; 48 MiB: own mapping 1");
}

}  // namespace
