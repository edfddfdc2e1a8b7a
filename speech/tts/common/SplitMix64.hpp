#pragma once
// SplitMix64: the 64-bit generator the speech engines seed their own generators from, and the
// random source of the token-sampling engines. The state advances by the golden-ratio increment
// 0x9E3779B97F4A7C15 and each output is the state passed through the mix function (xor-shift 30,
// multiply, xor-shift 27, multiply, xor-shift 31), all modulo 2^64. Seed 0 gives e220a8397b1dcdaf,
// 6e789e6aa1b965f4, 06c45d188009454f, ...

#include <cmath>
#include <cstdint>

namespace vocastrand::tts {

inline constexpr std::uint64_t splitMix64Increment = 0x9E3779B97F4A7C15ULL;

// The mix function applied to one state value.
constexpr std::uint64_t splitMix64Mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// One step: advances `state` by the increment and returns the mixed new state.
constexpr std::uint64_t splitMix64Next(std::uint64_t& state) noexcept {
  state += splitMix64Increment;
  return splitMix64Mix(state);
}

// A seeded generator value. The seed is the state as given (not scrambled; 0 is an ordinary seed).
// Every uniform and every phase takes one step, every Gaussian exactly two, whatever the values,
// so an engine that draws in a fixed order gets the same numbers for the same seed.
struct SplitMix64 {
  std::uint64_t state = 0;

  constexpr explicit SplitMix64(std::uint64_t seed) noexcept : state(seed) {}

  constexpr std::uint64_t next() noexcept { return splitMix64Next(state); }

  // The top 53 bits of one step scaled by 2^-53: 0 <= u < 1.
  constexpr double nextUniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Box-Muller, cosine branch only: u1 (raised to 1e-12 when smaller) then u2, in double precision.
  double nextGaussian() noexcept {
    double u1 = nextUniform();
    const double u2 = nextUniform();
    if (u1 < 1e-12) u1 = 1e-12;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

  // An angle in [-pi, pi) in single precision, pi being 3.1415925f (0x40490FDA, rounded toward
  // zero): (u + u) * pi - pi with u rounded to single precision.
  float nextPhase() noexcept {
    const float u = static_cast<float>(nextUniform());
    const float twice = u + u;
    const float scaled = twice * splitMixPi;
    return scaled - splitMixPi;
  }

  static constexpr float splitMixPi = 3.1415925f;
};

}  // namespace vocastrand::tts
