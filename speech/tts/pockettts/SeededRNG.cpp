// Compiled without fast-math and without multiply-add contraction (see CMakeLists.txt): the noise
// is specified operation by operation in 32-bit floats, and reproducible runs depend on it.
#include "speech/tts/pockettts/SeededRNG.hpp"

#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "speech/tts/common/SplitMix64.hpp"

namespace vocastrand::tts::pockettts {

SeededRNG::SeededRNG(std::uint64_t seed) noexcept {
  std::uint64_t splitMix = seed;
  for (auto& word : state_) word = splitMix64Next(splitMix);
}

// The result and t are taken from s[1] before it changes, and s[1] and s[0] then mix in the
// already updated s[2] and s[3]. Reordering these lines changes the sequence for every seed.
std::uint64_t SeededRNG::next() noexcept {
  auto& s = state_;
  const std::uint64_t result = std::rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  return result;
}

std::uint32_t SeededRNG::next(std::uint32_t upperBound) noexcept {
  std::uint64_t m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * upperBound;
  // The threshold is below upperBound, so a low word of at least upperBound is accepted without
  // the costly remainder. For 2^24 + 1 the threshold is 16776961. A redraw takes another next(),
  // so the state may advance more than once per call.
  if (static_cast<std::uint32_t>(m) < upperBound) {
    const std::uint32_t threshold = (0u - upperBound) % upperBound;  // (2^32 − n) mod n
    while (static_cast<std::uint32_t>(m) < threshold) {
      m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * upperBound;
    }
  }
  return static_cast<std::uint32_t>(m >> 32);
}

namespace PocketTtsSynthesizer {

namespace {

// Clears flush-to-zero and denormals-are-zero for its lifetime and restores the caller's setting.
class DenormalsHonoured {
 public:
#if defined(__SSE__)
  DenormalsHonoured() noexcept : saved_(_mm_getcsr()) {
    constexpr unsigned flushToZero = 0x8000;
    constexpr unsigned denormalsAreZero = 0x0040;
    if ((saved_ & (flushToZero | denormalsAreZero)) != 0) _mm_setcsr(saved_ & ~(flushToZero | denormalsAreZero));
  }
  // Puts the whole register back, including exception flags raised in the meantime.
  ~DenormalsHonoured() {
    if (_mm_getcsr() != saved_) _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
#endif
};

constexpr float twoPi = 6.283185f;  // bit pattern 0x40C90FDA, as the models were trained with
static_assert(std::bit_cast<std::uint32_t>(twoPi) == 0x40C90FDAu);

}  // namespace

float uniformFromDraw(std::uint32_t r, float lo, float hi) noexcept {
  // Returns the upper end exactly, without rounding. Smaller draws fit a float's 24-bit
  // significand, so their conversion is exact too: 2^23 gives unit = 0.5.
  if (r == (1u << 24)) return hi;
  const float unit = static_cast<float>(r) * 0x1p-24f;
  return (hi - lo) * unit + lo;
}

float noiseFromDraws(std::uint32_t u1Draw, std::uint32_t u2Draw, float temperatureRoot) noexcept {
  // The lower end is above zero so that a draw of 0 keeps the logarithm finite: ln(2^−149) is
  // about −103.28, giving a radius of about 14.37. Flushed to zero, u1 would make the radius
  // infinite.
  const float u1 = uniformFromDraw(u1Draw, std::numeric_limits<float>::denorm_min(), 1.0f);
  const float u2 = uniformFromDraw(u2Draw, 0.0f, 1.0f);
  const float radius = std::sqrt(-2.0f * std::log(u1));
  const float angle = std::cos(u2 * twoPi);
  return temperatureRoot * (radius * angle);
}

void drawFrameNoise(SeededRNG& rng, float temperature, std::span<float, PocketTtsConstants::latentDim> noise) noexcept {
  // Must stay in scope for the whole loop, as its destructor restores the caller's mode.
  const DenormalsHonoured denormals;
  const float scale = std::sqrt(temperature);
  for (float& value : noise) {
    // The draws are separate statements because C++ leaves the evaluation order of function
    // arguments unspecified.
    const std::uint32_t u1Draw = rng.next(noiseDrawBound);  // both integers first, u1's first
    const std::uint32_t u2Draw = rng.next(noiseDrawBound);
    value = noiseFromDraws(u1Draw, u2Draw, scale);
  }
}

std::array<float, PocketTtsConstants::latentDim> drawFrameNoise(SeededRNG& rng, float temperature) noexcept {
  std::array<float, PocketTtsConstants::latentDim> noise{};
  drawFrameNoise(rng, temperature, noise);
  return noise;
}

}  // namespace PocketTtsSynthesizer

}  // namespace vocastrand::tts::pockettts
