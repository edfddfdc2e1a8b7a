#pragma once
// SplitMix64: the 64-bit generator the speech engines seed their own generators from. The state
// advances by the golden-ratio increment 0x9E3779B97F4A7C15 and each output is the state passed
// through the mix function (xor-shift 30, multiply, xor-shift 27, multiply, xor-shift 31), all
// modulo 2^64. Seed 0 gives e220a8397b1dcdaf, 6e789e6aa1b965f4, 06c45d188009454f, ...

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

}  // namespace vocastrand::tts
