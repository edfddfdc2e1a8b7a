// The seeded Gaussian noise source: SplitMix64 draws through the Box-Muller cosine branch. The
// expected values were computed independently (Python, arbitrary-precision integers and double
// arithmetic) from the published SplitMix64 constants.

#include <gtest/gtest.h>

#include <cmath>

#include "speech/tts/common/SeededGaussianSource.hpp"

namespace vocastrand::tts {
namespace {

TEST(SeededGaussianSourceTest, SeedsGiveTheirKnownSequences) {
  const struct {
    std::uint64_t seed;
    std::vector<float> first;
  } cases[] = {
      {0, {-0.5383828282356262F, 0.8715724349021912F, -0.17876049876213074F, -2.53005051612854F}},
      {0xDEADBEEFCAFEBABEULL, {-0.5383828282356262F, 0.8715724349021912F, -0.17876049876213074F, -2.53005051612854F}},
      {42, {0.41471976041793823F, -0.8918862342834473F, 1.72959303855896F, 0.5456204414367676F}},
  };
  for (const auto& c : cases) {
    SeededGaussianSource source(c.seed);
    EXPECT_EQ(source.nextGaussianArray(4), c.first) << c.seed;
  }
}

TEST(SeededGaussianSourceTest, ArraysContinueOneSequenceAndTheStateCountsTwoDrawsPerValue) {
  SeededGaussianSource whole(7);
  SeededGaussianSource split(7);
  const auto all = whole.nextGaussianArray(512);
  auto first = split.nextGaussianArray(256);
  const auto second = split.nextGaussianArray(256);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, all);
  EXPECT_EQ(whole.state(), 7 + 2 * 512 * splitMix64Increment);
  EXPECT_TRUE(SeededGaussianSource(3).nextGaussianArray(0).empty());
  // A copy goes on with the same values, independently.
  SeededGaussianSource copy = whole;
  EXPECT_EQ(copy.nextGaussian(), whole.nextGaussian());
}

TEST(SeededGaussianSourceTest, AZeroDrawIsReplacedByTheSmallestNormalDouble) {
  // The state that wraps to 0 on the next increment makes the first draw exactly 0.
  const std::uint64_t seed = 0 - splitMix64Increment;
  SeededGaussianSource source(seed);
  std::uint64_t state = 0;
  const double u2 = static_cast<double>(splitMix64Next(state) >> 11) * 0x1.0p-53;
  const float value = source.nextGaussian();
  const double radius = std::sqrt(2.0 * 1022.0 * std::log(2.0));  // sqrt(-2 ln 2^-1022)
  EXPECT_TRUE(std::isfinite(value));
  EXPECT_EQ(value, static_cast<float>(radius * std::cos(6.283185307179586 * u2)));
}

}  // namespace
}  // namespace vocastrand::tts
