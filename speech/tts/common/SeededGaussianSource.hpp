#pragma once
// Standard-normal noise from a seed: a SplitMix64 stream feeding the Box-Muller transform (cosine
// branch only). Each value takes two draws in order, u1 then u2, each the top 53 bits of one
// SplitMix64 output scaled to [0, 1); a draw of exactly 0 is replaced by the smallest normal
// double 2^-1022, so the logarithm stays finite. The value sqrt(-2 ln u1) * cos(2 pi u2) is
// computed in double precision and rounded once to float.
//
// Seed 0 is replaced by 0xDEADBEEFCAFEBABE, so 0 and that constant give the same sequence. A copy
// continues the same sequence independently. A value type: one instance serves one thread.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "speech/tts/common/SplitMix64.hpp"

namespace vocastrand::tts {

class SeededGaussianSource {
 public:
  static constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEULL;
  static constexpr double smallestUniform = 2.2250738585072014e-308;  // 2^-1022

  explicit constexpr SeededGaussianSource(std::uint64_t seed) noexcept
      : state_(seed == 0 ? zeroSeedReplacement : seed) {}

  // The SplitMix64 counter (advanced by two increments per value).
  constexpr std::uint64_t state() const noexcept { return state_; }

  // One uniform double in [0, 1) from one draw.
  double nextUniform() noexcept {
    return static_cast<double>(splitMix64Next(state_) >> 11) * 0x1.0p-53;
  }

  float nextGaussian() noexcept {
    double u1 = nextUniform();
    double u2 = nextUniform();
    if (u1 == 0.0) u1 = smallestUniform;
    if (u2 == 0.0) u2 = smallestUniform;
    constexpr double twoPi = 6.283185307179586;
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(twoPi * u2));
  }

  // `count` values, each exactly as nextGaussian() would return it, in order.
  std::vector<float> nextGaussianArray(std::size_t count) {
    std::vector<float> values(count);
    for (float& value : values) value = nextGaussian();
    return values;
  }

 private:
  std::uint64_t state_;
};

}  // namespace vocastrand::tts
