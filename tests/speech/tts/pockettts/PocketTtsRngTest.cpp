/*
 * Pins the noise generator down from raw 64-bit words to finished frame noise. A seed is expanded
 * into four state words, next() steps them, the bounded draw reduces a step to an integer, and
 * drawFrameNoise turns two such integers into each of its 32 values. The integer stages must match
 * exactly, because one draw too many or too few shifts all later noise; the float stage is held to
 * a small distance from a Python peer. Comparing generator states is how the tests count draws.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "speech/tts/common/SplitMix64.hpp"
#include "speech/tts/pockettts/SeededRNG.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using namespace vocastrand::tts::pockettts;
namespace synth = PocketTtsSynthesizer;

// The distance in units in the last place between two floats of the same sign.
std::int64_t ulpDistance(float a, float b) {
  // Maps a float to an integer that grows with its value, so a difference counts representable
  // steps. 1.0f gives 1065353216, −1.0f gives −1065353216 and both zeros give 0. The result is 64
  // bits wide so that the subtraction cannot overflow.
  const auto ordered = [](float value) {
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits < 0 ? std::int64_t(std::numeric_limits<std::int32_t>::min()) - bits : std::int64_t(bits);
  };
  return std::llabs(ordered(a) - ordered(b));
}

TEST(PocketTtsRngTest, SeedsWithSplitMix64AndStepsXoshiro256StarStar) {
  const SeededRNG rng(0);
  EXPECT_EQ(rng.state(), (std::array<std::uint64_t, 4>{0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL,
                                                        0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL}));
  // splitMix64Next advances this variable through a reference, so four calls in a row must give
  // the four state words in order.
  std::uint64_t splitMix = 0;
  for (std::uint64_t word : rng.state()) EXPECT_EQ(vocastrand::tts::splitMix64Next(splitMix), word);

  SeededRNG stepping(0);
  EXPECT_EQ(stepping.next(), 0x99ec5f36cb75f2b4ULL);
  EXPECT_EQ(stepping.next(), 0xbf6e1f784956452aULL);
  EXPECT_EQ(stepping.next(), 0x1a5f849d4933e6e0ULL);

  SeededRNG bounded(0);
  std::vector<std::uint32_t> draws;
  for (int i = 0; i < 4; ++i) draws.push_back(bounded.next(synth::noiseDrawBound));
  // The draw multiplies the low 32 bits of a step by the bound and keeps the high word. For the
  // first step, 0xcb75f2b4 × (2^24 + 1) gives 13334003; a bound of 2^24 would give 13334002.
  EXPECT_EQ(draws, (std::vector<std::uint32_t>{13334003, 4806213, 4797415, 2501933}));

  SeededRNG a(12345), b(12345), c(12346);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.next(), b.next());
  EXPECT_NE(SeededRNG(12345).next(), c.next());
}

TEST(PocketTtsRngTest, LemireDrawRejectsTheBiasedLowWords) {
  // Bound 3: threshold (2^32 − 3) mod 3 = 1, so only a low product word of 0 is rejected; every
  // result stays below the bound and each value of the bound comes up.
  SeededRNG rng(7);
  std::array<int, 3> seen{};
  for (int i = 0; i < 3000; ++i) {
    const auto value = rng.next(3);
    ASSERT_LT(value, 3u);
    ++seen[value];
  }
  // About 1000 of each are expected. The seed is fixed, so this margin cannot fail by chance on
  // some runs.
  for (int count : seen) EXPECT_GT(count, 900);
  // Bound 1 always gives 0, and each draw still takes one value.
  SeededRNG one(7), reference(7);
  EXPECT_EQ(one.next(1), 0u);
  reference.next();
  EXPECT_EQ(one.state(), reference.state());
}

TEST(PocketTtsRngTest, TemperatureZeroGivesZeroNoiseAndStillAdvances) {
  SeededRNG rng(42);
  SeededRNG counted(42);
  // 32 values at two draws each. Drawing with the same bound also repeats any rejected steps, so
  // the states can be compared.
  for (int i = 0; i < 64; ++i) counted.next(synth::noiseDrawBound);
  const auto noise = synth::drawFrameNoise(rng, 0.0f);
  for (float value : noise) EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(rng.state(), counted.state());
  // Without this, two generators that never moved would pass the check above.
  EXPECT_NE(rng.state(), SeededRNG(42).state());
}

TEST(PocketTtsRngTest, MatchesTheNumpyReferenceWithExactIntegerDraws) {
  constexpr int frames = 40;
  for (const auto& [seed, temperature] : std::vector<std::pair<std::uint64_t, float>>{{0, 0.7f}, {987654321, 1.0f}}) {
    // std::to_string writes six decimals, so 0.7f is passed as 0.700000, which reads back as the
    // same float. A temperature with more decimals would not survive this.
    const auto peer = testsupport::runProcess(
        {testsupport::systemPython(), (testsupport::sourceDir() / "tests/speech/tts/pockettts/pockettts-peer.py").string(),
         "noise", std::to_string(seed), std::to_string(temperature), std::to_string(frames * 32)});
    ASSERT_EQ(peer.exitStatus, 0) << peer.standardError;
    std::istringstream lines(peer.standardOutput);

    // One generator replays the integers one by one while the other goes through drawFrameNoise.
    // Their equal states at the end show that a frame takes exactly these draws, in this order.
    SeededRNG draws(seed);
    SeededRNG rng(seed);
    std::int64_t worst = 0;
    for (int frame = 0; frame < frames; ++frame) {
      const auto noise = synth::drawFrameNoise(rng, temperature);
      for (int i = 0; i < 32; ++i) {
        std::uint32_t a = 0, b = 0;
        std::string hex;
        ASSERT_TRUE(lines >> a >> b >> hex);
        EXPECT_EQ(draws.next(synth::noiseDrawBound), a);
        EXPECT_EQ(draws.next(synth::noiseDrawBound), b);
        // The peer sends the float's bits in hex, so no decimal rounding enters the comparison.
        const float expected = std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
        worst = std::max(worst, ulpDistance(noise[i], expected));
      }
    }
    EXPECT_EQ(draws.state(), rng.state());
    // Logarithm and cosine may round differently from one math library to another, hence 2 steps
    // rather than equality.
    EXPECT_LE(worst, 2) << "seed " << seed;
  }
}

TEST(PocketTtsRngTest, UniformEndsAndTheSmallestU1StayFinite) {
  // A float holds each integer up to 2^24 exactly, so the draw converts without rounding and both
  // ends of the range can be hit.
  constexpr std::uint32_t top = 1u << 24;
  const float smallest = std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(synth::uniformFromDraw(top, 0.25f, 0.75f), 0.75f);
  EXPECT_EQ(synth::uniformFromDraw(0, smallest, 1.0f), smallest);  // subnormal, not flushed
  EXPECT_EQ(synth::uniformFromDraw(top / 2, 0.0f, 1.0f), 0.5f);
  // u1 = 1 makes the value exactly 0; u1 at the smallest float stays finite (ln ≈ −103.28).
  EXPECT_EQ(synth::noiseFromDraws(top, 12345, 1.0f), 0.0f);
  // Draw 0 puts u1 at its lower end. Were that end 0, the logarithm would be infinite; with the
  // smallest float the value is √(2 × 103.28), about 14.37, as u2 = 0 gives a cosine of 1.
  const float extreme = synth::noiseFromDraws(0, 0, 1.0f);
  EXPECT_TRUE(std::isfinite(extreme));
  EXPECT_NEAR(extreme, std::sqrt(2.0f * 103.2789f), 1e-3f);
  // u2 = 0.25: the angle is (close to) a quarter turn, so the value is (close to) 0.
  EXPECT_NEAR(synth::noiseFromDraws(top / 2, top / 4, 1.0f), 0.0f, 1e-5f);
}

#if defined(__SSE__)
TEST(PocketTtsRngTest, FlushToZeroOnTheThreadChangesNoNoiseValue) {
  SeededRNG plain(99), flushed(99);
  const auto expected = synth::drawFrameNoise(plain, 0.7f);
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);  // flush-to-zero and denormals-are-zero
  const auto noise = synth::drawFrameNoise(flushed, 0.7f);
  const unsigned after = _mm_getcsr();
  // Restored before the checks, so that neither they nor later tests on this thread run with
  // flushing on.
  _mm_setcsr(saved);
  EXPECT_EQ(after, saved | 0x8040);  // the caller's setting is restored
  // Compares bits because == would let 0.0 pass for −0.0.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(noise[i]), std::bit_cast<std::uint32_t>(expected[i]));
}
#endif

}  // namespace
