#pragma once
// The StyleTTS2 engine's fixed numbers, its diffusion noise-level schedule and its noise source.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "speech/tts/common/SeededGaussianSource.hpp"

namespace vocastrand::tts::styletts2 {

namespace StyleTTS2Constants {

// Token-axis length of the default BERT and diffusion-sampler models.
inline constexpr int defaultBertTokens = 57;
// Token-axis lengths of the bucket models for longer token lists, ascending.
inline constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
inline constexpr int largestBucket = *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end());
// Longest phoneme chunk handed to one synthesis: one symbol less than the largest bucket, leaving
// room for the leading pad id.
inline constexpr int maxPhonemeChunkChars = largestBucket - 1;

inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
inline constexpr int tailTrimSamples = 50;
inline constexpr int styleDim = 256;
inline constexpr int refSplit = 128;

// Reference mel: FFT length, Hann window, hop, bands, the filterbank's assumed sample rate (16 kHz,
// not the 24 kHz of the analysed audio) and the log normalisation (ln(x + eps) - mean) / std.
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr int melFilterSampleRate = 16000;
inline constexpr float melLogMean = -4.0F;
inline constexpr float melLogStd = 4.0F;
inline constexpr float melLogEpsilon = 1e-5F;

// The Karras schedule of the style diffusion sampler.
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;
inline constexpr int diffusionSteps = 5;

// Recommended blend weights of the sampled style against the reference style.
inline constexpr float defaultAlpha = 0.3F;
inline constexpr float defaultBeta = 0.7F;

// The one-frame shift of the aligned features before the decoder stages.
inline constexpr bool applyHifiganAsrShift = true;

// Style noise blocks of the sampler: one initial block and four auxiliary ones of styleDim values.
inline constexpr int auxNoiseBlocks = 4;

}  // namespace StyleTTS2Constants

namespace StyleTTS2DiffusionSchedule {

// numSteps + 1 noise levels from sigmaMax down to sigmaMin, then 0: sigma[i] = (a + i/(n-1) (b - a))^rho
// with a = sigmaMax^(1/rho), b = sigmaMin^(1/rho). Throws std::invalid_argument for numSteps < 2.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace StyleTTS2DiffusionSchedule

// The engine's noise source: seeded standard-normal floats (seed 0 stands for 0xDEADBEEFCAFEBABE).
using StyleTTS2NoiseSource = SeededGaussianSource;

}  // namespace vocastrand::tts::styletts2
