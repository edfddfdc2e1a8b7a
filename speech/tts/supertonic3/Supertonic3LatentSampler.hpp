#pragma once
// The Gaussian noise latent a Supertonic-3 chunk starts from, and the mask of its valid frames.
//
// The noise is Box-Muller over pairs of uniform draws, computed in 32-bit floats without fused
// multiply-adds (this file is compiled with -ffp-contract=off), so a caller that supplies the
// uniform draws can predict every value. The default source is a fast generator seeded once per
// call from the kernel's random source (getrandom), never one system call per draw.

#include <cstdint>
#include <functional>
#include <vector>

namespace vocastrand::tts::supertonic3 {

// Uniform floats in [0, 1).
using Supertonic3UniformSource = std::function<float()>;
// Makes one source per synthesised chunk.
using Supertonic3NoiseFactory = std::function<Supertonic3UniformSource()>;

namespace Supertonic3LatentSampler {

struct NoisyLatent {
  std::vector<float> noisyLatent;  // [bsz, channels, length], row-major
  std::vector<float> latentMask;   // [bsz, length]
  std::int64_t bsz = 0;
  std::int64_t channels = 0;
  std::int64_t length = 0;
};

// B x maxLen values: row b holds 1.0 at positions below min(lengths[b], maxLen), 0.0 after.
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

// Durations in seconds, one per item. S = baseChunkSize x chunkCompress samples per frame,
// C = latentDim x chunkCompress channels, T = ceil(longest duration x sampleRate / S) frames. Two
// draws per value (u1, then u2; t fastest, then channel, then item): cos(6.283185 u2) x
// sqrt(-2 ln(max(u1, 0.0001))), u1 also held at most 1 so a faulty source cannot make a NaN. Frames
// past an item's own length are zero (their draws are still taken). Without a source, the
// default one.
NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim,
                              const Supertonic3UniformSource& rng = {});

// A new default source: xoshiro128+ seeded from getrandom(2) once.
Supertonic3UniformSource systemSeededSource();

// Samples of a duration: duration x sampleRate in 32-bit floats, truncated.
std::int64_t sampleCount(float duration, std::int64_t sampleRate);

}  // namespace Supertonic3LatentSampler
}  // namespace vocastrand::tts::supertonic3
