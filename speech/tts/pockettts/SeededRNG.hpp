#pragma once
// PocketTTS's seeded random generator (xoshiro256**, its four state words seeded by SplitMix64)
// and the Gaussian noise of one frame drawn from it. Runs with the same seed draw the same noise,
// frame for frame, on every path that samples a latent.

#include <array>
#include <cstdint>
#include <span>

#include "speech/tts/pockettts/PocketTtsConfig.hpp"

namespace vocastrand::tts::pockettts {

class SeededRNG {
 public:
  // The state words are the first four SplitMix64 outputs of `seed`.
  explicit SeededRNG(std::uint64_t seed) noexcept;

  // 64 random bits; advances the state.
  std::uint64_t next() noexcept;
  // A value in [0, upperBound) by Lemire's method on 32 bits: the low 32 bits of next() times the
  // bound, drawn again while the product's low word falls in the biased range. `upperBound` > 0.
  std::uint32_t next(std::uint32_t upperBound) noexcept;

  const std::array<std::uint64_t, 4>& state() const noexcept { return state_; }
  bool operator==(const SeededRNG&) const = default;

 private:
  std::array<std::uint64_t, 4> state_;
};

namespace PocketTtsSynthesizer {

// The bound of the integer draws behind each uniform value: 2^24 + 1, so 2^24 itself is drawable.
inline constexpr std::uint32_t noiseDrawBound = (1u << 24) + 1;

// The float on the closed interval [lo, hi] of one draw r below noiseDrawBound: hi when r = 2^24,
// otherwise (hi − lo) × (r × 2^−24) + lo in 32-bit float arithmetic.
float uniformFromDraw(std::uint32_t r, float lo, float hi) noexcept;
// One noise value from the draws of u1 and u2: temperatureRoot × (√(−2 ln u1) × cos(u2 × 6.283185)),
// u1 on [smallest positive float, 1], u2 on [0, 1]. Needs denormals honoured (drawFrameNoise sees to it).
float noiseFromDraws(std::uint32_t u1Draw, std::uint32_t u2Draw, float temperatureRoot) noexcept;

// Fills `noise` (latentDim values) with √temperature × √(−2 ln u1) × cos(u2 × 6.283185), u1 on
// [smallest positive float, 1] and u2 on [0, 1], both drawn (u1 first) before each value's
// arithmetic, all in 32-bit floats. Temperature 0 gives zeros and still advances the generator.
// Denormals are honoured whatever the thread's flush-to-zero setting (u1 may be subnormal).
void drawFrameNoise(SeededRNG& rng, float temperature, std::span<float, PocketTtsConstants::latentDim> noise) noexcept;
std::array<float, PocketTtsConstants::latentDim> drawFrameNoise(SeededRNG& rng, float temperature) noexcept;

}  // namespace PocketTtsSynthesizer

}  // namespace vocastrand::tts::pockettts
