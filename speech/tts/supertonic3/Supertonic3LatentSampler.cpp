// Compiled with -ffp-contract=off: the Box-Muller values must be the plain float operations.
#include "speech/tts/supertonic3/Supertonic3LatentSampler.hpp"

#include "platform/core/SystemRandom.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

namespace vocastrand::tts::supertonic3::Supertonic3LatentSampler {

namespace {

// xoshiro128+ (Blackman and Vigna): four 32-bit words of state; the top 24 bits of each output
// make a float in [0, 1).
class Xoshiro128Plus {
 public:
  explicit Xoshiro128Plus(std::array<std::uint32_t, 4> seed) : s_(seed) {
    // An all-zero state would stay zero for good, since each step only xors, shifts and rotates
    // the words, and every draw would be 0.
    if (s_[0] == 0 && s_[1] == 0 && s_[2] == 0 && s_[3] == 0) s_[0] = 0x9E3779B9U;  // never all zero
  }
  float next() noexcept {
    const std::uint32_t result = s_[0] + s_[3];
    // Saved before s_[1] changes below. The xors build on each other's results, so reordering them
    // gives a different sequence.
    const std::uint32_t t = s_[1] << 9;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = (s_[3] << 11) | (s_[3] >> 21);
    // The 24 bits left after the shift fit a float exactly, so the largest result is (2^24 - 1) /
    // 2^24, just below 1.
    return static_cast<float>(result >> 8) * 0x1.0p-24F;
  }

 private:
  std::array<std::uint32_t, 4> s_;
};

std::array<std::uint32_t, 4> kernelSeed() {
  std::array<std::uint32_t, 4> seed{};
  platform::fillWithSystemRandom(std::as_writable_bytes(std::span(seed)));
  return seed;
}

// Rounds up, so a partly filled frame counts as a whole one. With 3072 samples per frame, 3072
// samples need 1 frame, 3073 need 2 and 44100 need 15.
std::int64_t framesFor(std::int64_t samples, std::int64_t samplesPerFrame) {
  return samples <= 0 ? 0 : (samples + samplesPerFrame - 1) / samplesPerFrame;
}

}  // namespace

// One row of maxLen values per length, ones first and zeros after. Lengths {2, 3} with maxLen 3
// give 1 1 0 1 1 1.
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
  const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0));
  std::vector<float> values(lengths.size() * width, 0.0F);
  for (std::size_t b = 0; b < lengths.size(); ++b) {
    const auto valid = static_cast<std::size_t>(std::clamp<std::int64_t>(lengths[b], 0, maxLen));
    std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(b * width), valid, 1.0F);
  }
  return values;
}

std::int64_t sampleCount(float duration, std::int64_t sampleRate) {
  const float samples = duration * static_cast<float>(sampleRate);
  // Written as a negated test so that NaN, which fails every comparison, also gives 0.
  if (!(samples > 0.0F)) return 0;
  // Checked before the cast, because converting a float beyond the int64 range is undefined.
  if (samples >= 9.0e18F) return INT64_MAX;
  return static_cast<std::int64_t>(samples);
}

Supertonic3UniformSource systemSeededSource() {
  // Shared ownership makes copies of the returned callable advance one state, so they continue a
  // single sequence instead of repeating it. next() takes no lock.
  auto generator = std::make_shared<Xoshiro128Plus>(kernelSeed());
  return [generator] { return generator->next(); };
}

NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim, const Supertonic3UniformSource& rng) {
  NoisyLatent latent;
  latent.bsz = static_cast<std::int64_t>(durations.size());
  // With the default sizes, 512 x 6 = 3072 samples make a frame, and there are 24 x 6 = 144
  // channels.
  const std::int64_t samplesPerFrame = baseChunkSize * chunkCompress;
  latent.channels = latentDim * chunkCompress;
  const float longest = durations.empty() ? 0.0F : *std::max_element(durations.begin(), durations.end());
  latent.length = framesFor(sampleCount(longest, sampleRate), samplesPerFrame);

  std::vector<std::int64_t> lengths;
  lengths.reserve(durations.size());
  // Uses the same rounding as the longest duration above, so no item gets more frames than
  // latent.length.
  for (const float duration : durations) lengths.push_back(framesFor(sampleCount(duration, sampleRate), samplesPerFrame));
  latent.latentMask = mask(lengths, latent.length);

  const std::int64_t C = latent.channels;
  const std::int64_t T = latent.length;
  latent.noisyLatent.assign(static_cast<std::size_t>(latent.bsz * C * T), 0.0F);
  // An empty batch or zero frames ends here, before any random number is drawn.
  if (latent.noisyLatent.empty()) return latent;

  // A local generator when none is given: the draws then cost no indirect call.
  std::optional<Xoshiro128Plus> local;
  if (!rng) local.emplace(kernelSeed());
  const auto draw = [&]() -> float { return local ? local->next() : rng(); };
  float* out = latent.noisyLatent.data();
  for (std::int64_t b = 0; b < latent.bsz; ++b) {
    const std::int64_t valid = lengths[static_cast<std::size_t>(b)];
    for (std::int64_t c = 0; c < C; ++c) {
      float* row = out + (b * C + c) * T;
      for (std::int64_t t = 0; t < T; ++t) {
        // The lower bound keeps log() away from zero and caps the radius at about 4.29; the upper
        // one keeps the logarithm from turning positive, which would make the square root NaN.
        const float u1 = std::min(std::max(draw(), 0.0001F), 1.0F);
        const float u2 = draw();
        const float radius = std::sqrt(-2.0F * std::log(u1));
        const float value = std::cos(6.283185F * u2) * radius;
        // Padding frames are zeroed only after both draws, so each position consumes two numbers
        // and the total, 2 x bsz x C x T, does not depend on the shorter items' lengths.
        row[t] = t < valid ? value : 0.0F;
      }
    }
  }
  return latent;
}

}  // namespace vocastrand::tts::supertonic3::Supertonic3LatentSampler
