/*
 * Checks sampleTopK on small hand-built logits: which ids reach its k slots, which slot the draw
 * picks and how far the generator moves. The caller owns the generator state and passes it by
 * reference, so the tests can compare it afterwards with a SplitMix64 state advanced by hand. A
 * normal draw costs one step, while a weight sum that is zero or NaN costs none. Slot order
 * matters, because the draw walks the slots in their own order and not by id or weight.
 */
#include "speech/tts/neutts/NeuTtsTopKSampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "speech/tts/common/SplitMix64.hpp"

namespace {

using vocastrand::neutts::sampleTopK;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The state after `steps` SplitMix64 steps from `seed`.
std::uint64_t advanced(std::uint64_t seed, int steps) {
  for (int i = 0; i < steps; ++i) vocastrand::tts::splitMix64Next(seed);
  return seed;
}

// The generator state whose next step yields `output`: the step's mix function undone.
std::uint64_t stateBefore(std::uint64_t output) {
  const auto undoXorShift = [](std::uint64_t z, int shift) {
    std::uint64_t x = z;
    // Starting from z, the top `shift` bits are already right, and each pass corrects the next
    // `shift` bits below them: for 27 that is 27, 54, then all 64.
    for (int i = 0; i < 64 / shift + 1; ++i) x = z ^ (x >> shift);
    return x;
  };
  const auto inverse = [](std::uint64_t a) {
    std::uint64_t x = a;
    // Newton's step modulo 2^64 doubles the number of correct low bits. An odd a is its own
    // inverse modulo 8, so 3 bits grow to 6, 12, 24, 48 and past 64; an even a has no inverse.
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
  };
  // The undoing runs backwards: shift 31 and the last multiplier first, the additive increment
  // last.
  std::uint64_t z = undoXorShift(output, 31) * inverse(0x94D049BB133111EBULL);
  z = undoXorShift(z, 27) * inverse(0xBF58476D1CE4E5B9ULL);
  return undoXorShift(z, 30) - vocastrand::tts::splitMix64Increment;
}

std::vector<float> ramp(int count) {
  std::vector<float> logits(count);
  for (int i = 0; i < count; ++i) logits[i] = std::sin(0.37f * static_cast<float>(i)) * 3.0f;
  return logits;
}

TEST(NeuTtsSamplerTest, SameLogitsAndStateGiveTheSameTokenAndOneStep) {
  const auto logits = ramp(70000);
  for (std::uint64_t seed : {0ULL, 1ULL, 42ULL, 0xDEADBEEFULL}) {
    std::uint64_t first = seed;
    std::uint64_t second = seed;
    const int a = sampleTopK(logits, 50, 1.0f, std::nullopt, first);
    const int b = sampleTopK(logits, 50, 1.0f, std::nullopt, second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, advanced(seed, 1));
  }
}

TEST(NeuTtsSamplerTest, DrawFollowsTheSlotOrderAndTheRoundedUniform) {
  // Two slots of equal weight. Id 0 fills slot 0 and id 1 slot 1; id 2 then replaces the smallest,
  // slot 0: slot 0 (id 2) wins while u <= 0.5.
  const std::vector<float> logits{-5.0f, 2.0f, 2.0f, -5.0f};
  int ones = 0;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    std::uint64_t state = seed;
    std::uint64_t probe = seed;
    // The top 53 bits scaled by 2^-53 give a double in [0, 1).
    const double u = static_cast<double>(vocastrand::tts::splitMix64Next(probe) >> 11) * 0x1.0p-53;
    const int token = sampleTopK(logits, 2, 1.0f, std::nullopt, state);
    // The float cast comes before the comparison: a u just above 0.5 can round to 0.5 and still
    // pick id 2.
    EXPECT_EQ(token, static_cast<float>(u) - 0.5f <= 0.0f ? 2 : 1) << seed;
    ones += token == 1;
  }
  EXPECT_GT(ones, 10);
  EXPECT_LT(ones, 54);
}

TEST(NeuTtsSamplerTest, KOfOneIsGreedyWithTheLowestIdAmongEqualMaxima) {
  const std::vector<float> logits{1.0f, 7.0f, 3.0f, 7.0f, nan};
  for (float temperature : {0.0f, 1e-9f, 0.5f, 1.0f, 50.0f}) {
    std::uint64_t state = 9;
    EXPECT_EQ(sampleTopK(logits, 1, temperature, std::nullopt, state), 1) << temperature;
    EXPECT_EQ(state, advanced(9, 1));
  }
}

TEST(NeuTtsSamplerTest, TinyTemperatureIsPracticallyGreedy) {
  auto logits = ramp(5000);
  const int best = 1234;
  logits[best] = 3.001f;  // above the ramp's top by far more than the clamped temperature
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    std::uint64_t state = seed;
    EXPECT_EQ(sampleTopK(logits, 50, 0.0f, std::nullopt, state), best);
    EXPECT_EQ(state, advanced(seed, 1));
  }
}

TEST(NeuTtsSamplerTest, TheExcludedIdIsNeverReturned) {
  std::vector<float> logits(100, 0.0f);
  logits[42] = 100.0f;
  logits[7] = 1.0f;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    std::uint64_t state = seed;
    EXPECT_NE(sampleTopK(logits, 50, 1.0f, 42, state), 42);
  }
  std::uint64_t state = 3;
  // With one slot and id 42 barred, the next highest logit wins; without the bar the same call
  // gives 42.
  EXPECT_EQ(sampleTopK(logits, 1, 1.0f, 42, state), 7);
  EXPECT_EQ(sampleTopK(logits, 1, 1.0f, std::nullopt, state), 42);
}

TEST(NeuTtsSamplerTest, NaNLogitsNeverEnterTheSlots) {
  std::vector<float> logits(64, nan);
  logits[10] = -1.0f;
  logits[20] = -2.0f;
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    std::uint64_t state = seed;
    const int token = sampleTopK(logits, 2, 1.0f, std::nullopt, state);
    EXPECT_TRUE(token == 10 || token == 20) << token;
  }
}

TEST(NeuTtsSamplerTest, AZeroOrNaNSumReturnsTheFirstSlotWithoutAStep) {
  struct Case {
    const char* name;
    std::vector<float> logits;
    float temperature;
    int expected;
  };
  // With k = 2, ids 0 and 1 fill the slots and id 2 replaces the smaller: logits 1, 3, 2 leave id
  // 2 in slot 0, while inf, 1, inf keep id 0 there. NaN never fills a slot, so the last case gives
  // -1.
  const Case cases[] = {
      {"NaN temperature", {1.0f, 3.0f, 2.0f}, nan, 2},
      {"infinite logits", {inf, 1.0f, inf}, 1.0f, 0},
      {"only NaN", {nan, nan}, 1.0f, -1},
  };
  for (const auto& c : cases) {
    std::uint64_t state = 77;
    EXPECT_EQ(sampleTopK(c.logits, 2, c.temperature, std::nullopt, state), c.expected) << c.name;
    EXPECT_EQ(state, 77u) << c.name;
  }
}

TEST(NeuTtsSamplerTest, KAboveTheLogitsCountNeverReturnsAnEmptySlot) {
  const std::vector<float> logits{0.5f, 0.25f, 0.75f};
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    std::uint64_t state = seed;
    const int token = sampleTopK(logits, 50, 1.0f, 2, state);
    EXPECT_TRUE(token == 0 || token == 1) << seed;
    EXPECT_EQ(state, advanced(seed, 1));
  }
  // k = 0 behaves like k = 1 here and returns the id of the highest logit, 0.75.
  std::uint64_t state = 5;
  EXPECT_EQ(sampleTopK(logits, 0, 1.0f, std::nullopt, state), 2);
}

TEST(NeuTtsSamplerTest, ARoundingRemainderReturnsTheLastFilledSlot) {
  // A draw that rounds to 1 in single precision, and three weights whose probabilities, subtracted
  // one by one, leave a remainder above 0: the walk ends without a pick.
  std::uint64_t state = stateBefore(~0ULL);
  std::uint64_t probe = state;
  // Confirms the inversion before the draw relies on it: the output's top 53 bits give 1 - 2^-53,
  // which becomes 1.0f.
  ASSERT_EQ(vocastrand::tts::splitMix64Next(probe), ~0ULL);
  const std::vector<float> logits{0.0f, -0.01f, -2.0f / 37.0f};
  // With k = 10 seven slots stay empty, so the answer must come from the last filled slot and not
  // from the last slot.
  for (int k : {3, 10}) {
    std::uint64_t generator = state;
    EXPECT_EQ(sampleTopK(logits, k, 1.0f, std::nullopt, generator), 2) << k;
  }
}

}  // namespace
