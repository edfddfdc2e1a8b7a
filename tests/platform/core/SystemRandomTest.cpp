#include "platform/core/SystemRandom.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <set>

TEST(SystemRandom, FillsTheWholeSpanAndDrawsDifferentValues) {
  // 4096 bytes all zero, or eight draws with a repeat, would each happen with probability < 2^-60.
  std::array<std::byte, 4096> bytes{};
  platform::fillWithSystemRandom(bytes);
  std::size_t nonZeroInTail = 0;
  for (std::size_t i = 4000; i < bytes.size(); ++i) nonZeroInTail += bytes[i] != std::byte{0};
  EXPECT_GT(nonZeroInTail, 0u);
  std::set<std::uint64_t> draws;
  for (int i = 0; i < 8; ++i) draws.insert(platform::systemRandomUInt64());
  EXPECT_EQ(draws.size(), 8u);
}
