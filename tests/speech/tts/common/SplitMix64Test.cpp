/*
 * Checks the SplitMix64 generator against fixed values, then the uniform, Gaussian and phase draws
 * derived from it. All draws advance one shared state, so the tests also pin how many steps each
 * takes; changing that would shift every later value of a seed.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "speech/tts/common/SplitMix64.hpp"

namespace {

using vocastrand::tts::SplitMix64;

TEST(SplitMix64Test, SeedZeroGivesThePublishedSequence) {
  SplitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);
  SplitMix64 a(12345);
  SplitMix64 b(12345);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.next(), b.next());
}

TEST(SplitMix64Test, SeedFortyTwoDrawsUniformGaussianAndPhase) {
  // A new generator for each kind of draw makes each start from the same first step: the uniform
  // 0.74156 corresponds to the phase 2 pi * 0.74156 - pi = 1.5178.
  SplitMix64 uniform(42);
  EXPECT_EQ(uniform.nextUniform(), 0.7415648787718233);
  SplitMix64 gaussian(42);
  EXPECT_EQ(static_cast<float>(gaussian.nextGaussian()), 0.41471976f);
  SplitMix64 phase(42);
  EXPECT_EQ(phase.nextPhase(), 1.5177970f);
  // This is the float just below pi; the one nearest to pi ends in DB and lies above it.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(SplitMix64::splitMixPi), 0x40490FDAu);
}

// A second generator takes plain steps alongside: one for a uniform, two for a Gaussian, one for a
// phase.
TEST(SplitMix64Test, EachDrawTakesAFixedNumberOfSteps) {
  for (const std::uint64_t seed : {0ULL, 7ULL, 0xFFFFFFFFFFFFFFFFULL}) {
    SplitMix64 rng(seed);
    SplitMix64 steps(seed);
    (void)rng.nextUniform();
    (void)steps.next();
    EXPECT_EQ(rng.state, steps.state);
    (void)rng.nextGaussian();
    (void)steps.next();
    (void)steps.next();
    EXPECT_EQ(rng.state, steps.state);
    (void)rng.nextPhase();
    (void)steps.next();
    EXPECT_EQ(rng.state, steps.state);
  }
}

TEST(SplitMix64Test, DrawsStayInTheirRanges) {
  SplitMix64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    const double u = rng.nextUniform();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    const double g = rng.nextGaussian();
    EXPECT_TRUE(std::isfinite(g));
    // With u1 held to at least 1e-12 the radius is at most sqrt(-2 ln 1e-12), about 7.4338.
    EXPECT_LT(std::fabs(g), 7.434);
    const float p = rng.nextPhase();
    EXPECT_GE(p, -SplitMix64::splitMixPi);
    EXPECT_LT(p, SplitMix64::splitMixPi);
  }
  // A state whose next step yields 0 gives the smallest u1: the Gaussian is clamped, not infinite.
  SplitMix64 zero(0);
  zero.state = 0ULL - 0x9E3779B97F4A7C15ULL;  // next state 0, whose mix is 0
  const double clamped = zero.nextGaussian();
  EXPECT_TRUE(std::isfinite(clamped));
  EXPECT_LE(std::fabs(clamped), std::sqrt(-2.0 * std::log(1e-12)));
}

}  // namespace
