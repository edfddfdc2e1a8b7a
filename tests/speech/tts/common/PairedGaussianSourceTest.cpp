// The paired Gaussian generator: its 24-bit draws, uniforms and pairs for known seeds, the order
// in which values are handed out, and agreement with an independent numpy float32 port.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "speech/tts/common/PairedGaussianSource.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::tts {
namespace {

// Distance in units in the last place between two finite floats of any sign.
std::int64_t ulpDistance(float a, float b) {
  const auto ordered = [](float value) {
    std::int32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits < 0 ? static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) - bits
                    : static_cast<std::int64_t>(bits);
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

TEST(PairedGaussianSourceTest, DrawsAreTheTopTwentyFourBitsOfSplitMix64) {
  const struct {
    std::uint64_t seed;
    std::uint32_t first;
    std::uint32_t second;
  } cases[] = {{0, 7239838, 443485}, {0x9E3779B97F4A7C15ULL, 7239838, 443485}, {42, 12441394, 2682851}};
  for (const auto& c : cases) {
    PairedGaussianSource source(c.seed);
    EXPECT_EQ(source.nextDraw(), c.first) << c.seed;
    EXPECT_EQ(source.nextDraw(), c.second) << c.seed;
  }
  PairedGaussianSource uniforms(42);
  EXPECT_EQ(uniforms.nextUniform(), 12441395.0F / 16777216.0F);
  EXPECT_EQ(uniforms.nextUniform(), 2682852.0F / 16777216.0F);
}

TEST(PairedGaussianSourceTest, SeedFortyTwoGivesItsKnownPairCosineFirst) {
  PairedGaussianSource source(42);
  const float first = source.next();
  const float second = source.next();
  EXPECT_LE(ulpDistance(first, 0.41471952F), 2) << first;
  EXPECT_LE(ulpDistance(second, 0.65268129F), 2) << second;
  // The third value opens a new pair: the same as a fresh pair after two draws.
  PairedGaussianSource skipped(42);
  skipped.nextDraw();
  skipped.nextDraw();
  EXPECT_EQ(source.next(), skipped.nextPair().first);
}

TEST(PairedGaussianSourceTest, FillHandsOutValuesInTheOrderOfNext) {
  PairedGaussianSource filled(9);
  std::vector<float> values(7);
  filled.fill(values.data(), values.size());
  PairedGaussianSource stepped(9);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], stepped.next()) << i;
  // The last, odd value left the sine of its pair unused: both continue alike.
  EXPECT_EQ(filled.next(), stepped.next());
}

TEST(PairedGaussianSourceTest, AgreesWithAnIndependentNumpyPortOverAHundredThousandDraws) {
  testsupport::TempDir dir("paired-gaussian");
  constexpr int pairs = 50000;
  for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{42}, std::uint64_t{0xFFFFFFFFFFFFFFFFULL}}) {
    const auto peer = testsupport::runProcess(
        {testsupport::systemPython(),
         (testsupport::sourceDir() / "tests/speech/tts/common/paired-gaussian-peer.py").string(), std::to_string(seed),
         std::to_string(pairs), (dir / "out.f32").string()},
        testsupport::ProcessOptions{"", {}, std::nullopt, std::chrono::milliseconds(120000)});
    ASSERT_EQ(peer.exitStatus, 0) << peer.standardError;
    const std::string bytes = testsupport::readFile(dir / "out.f32");
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(2 * pairs) * 4);
    PairedGaussianSource source(seed);
    std::int64_t worst = 0;
    for (int i = 0; i < 2 * pairs; ++i) {
      float expected = 0;
      std::memcpy(&expected, bytes.data() + 4 * i, 4);
      const float actual = source.next();
      ASSERT_TRUE(std::isfinite(actual)) << i;
      worst = std::max(worst, ulpDistance(actual, expected));
      ASSERT_LE(ulpDistance(actual, expected), 2) << "seed " << seed << " value " << i << ": " << actual << " vs "
                                                  << expected;
    }
    RecordProperty("worstUlp" + std::to_string(seed), static_cast<int>(worst));
  }
}

}  // namespace
}  // namespace vocastrand::tts
