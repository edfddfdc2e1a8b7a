#pragma once
// Standard-normal values in single precision, in pairs: a SplitMix64 stream whose draws are the
// top 24 bits of each output, turned into uniforms (draw + 1) / 2^24 in (0, 1]. Two uniforms u1
// then u2 give r = sqrt(-2 ln u1) and theta = u2 * 6.2831855, all in float (ln u1, cos theta and
// sin theta the floats nearest their exact values, from NearestFloatMath); the pair is
// (r cos theta, r sin theta), handed out cosine first. A new pair is drawn only when both values
// of the previous one are used.
//
// Seed 0 is replaced by the SplitMix64 increment 0x9E3779B97F4A7C15, so both give the same
// stream. A value type: one instance serves one thread; a copy continues independently.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "speech/tts/common/NearestFloatMath.hpp"
#include "speech/tts/common/SplitMix64.hpp"

namespace vocastrand::tts {

class PairedGaussianSource {
 public:
  static constexpr std::uint64_t zeroSeedReplacement = splitMix64Increment;
  static constexpr float twoPi = 6.2831855F;

  explicit constexpr PairedGaussianSource(std::uint64_t seed) noexcept
      : state_(seed == 0 ? zeroSeedReplacement : seed) {}

  // The top 24 bits of the next SplitMix64 output.
  std::uint32_t nextDraw() noexcept { return static_cast<std::uint32_t>(splitMix64Next(state_) >> 40); }

  // (draw + 1) / 2^24, in (0, 1].
  float nextUniform() noexcept { return static_cast<float>(nextDraw() + 1U) * 0x1.0p-24F; }

  // One fresh pair (cosine value, sine value), independent of the single-value queue.
  std::pair<float, float> nextPair() noexcept {
    const float u1 = nextUniform();
    const float u2 = nextUniform();
    // The nearest floats matter: logf may miss ln u1 by a unit in the last place, and close to
    // u1 = 1 the square root and the products spread such a miss over several units of the result.
    const float r = std::sqrt(-2.0F * nearestmath::nearestLog(u1));
    const float theta = u2 * twoPi;
    float sine = 0.0F;
    float cosine = 0.0F;
    nearestmath::nearestSinCos(theta, sine, cosine);
    return {r * cosine, r * sine};
  }

  // The next value: the sine half of the pair in hand, else the cosine half of a new pair.
  float next() noexcept {
    if (hasSpare_) {
      hasSpare_ = false;
      return spare_;
    }
    const auto [first, second] = nextPair();
    spare_ = second;
    hasSpare_ = true;
    return first;
  }

  // `count` values written pair by pair from out[0] (as `count` calls of next() would give them
  // on a fresh source).
  void fill(float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = next();
  }

 private:
  std::uint64_t state_;
  float spare_ = 0.0F;
  bool hasSpare_ = false;
};

}  // namespace vocastrand::tts
