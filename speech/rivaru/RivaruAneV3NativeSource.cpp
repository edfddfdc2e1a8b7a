// Compiled without fast-math and without multiply-add contraction (see CMakeLists.txt): every
// float operation below happens as written, in the order written.
#include "speech/rivaru/RivaruAneV3NativeSource.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/dsp/VectorMath.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneV3Error.hpp"

namespace vocastrand::rivaru {
namespace {

constexpr std::size_t kBasisLength = RivaruAneV3NativeSource::bins * RivaruAneV3NativeSource::windowLength;
constexpr float kSampleRate = static_cast<float>(RivaruAneConstants::sampleRate);
constexpr float kTwoPi = 6.283185f;           // one unit in the last place below the float nearest 2 pi
constexpr float kFrameStep = 0.0033333334f;   // the float nearest 1 / 300
constexpr float kVoicedThreshold = 10.0f;
constexpr float kVoicedNoise = 0.003f;
constexpr float kUnvoicedNoise = 0.033333335f;
constexpr float kNoiseScale = 0.01f;
constexpr float kSineAmplitude = 0.1f;
constexpr float kMagnitudeFloor = 1e-14f;

bool allFinite(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

RivaruAneV3NativeSource::Parameters decodeParameters(const std::filesystem::path& url) {
  const nlohmann::json document = nlohmann::json::parse(models::readWholeFile(url));
  RivaruAneV3NativeSource::Parameters parameters;
  parameters.linearWeights = document.at("linear_weights").get<std::vector<float>>();
  parameters.linearBias = document.at("linear_bias").get<float>();
  parameters.realBasis = document.at("real_basis").get<std::vector<float>>();
  parameters.imagBasis = document.at("imag_basis").get<std::vector<float>>();
  return parameters;
}

}  // namespace

RivaruAneV3NativeSource::RivaruAneV3NativeSource(const std::filesystem::path& parametersURL)
    : RivaruAneV3NativeSource(decodeParameters(parametersURL)) {}

RivaruAneV3NativeSource::RivaruAneV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
  const bool valid = parameters_.linearWeights.size() == static_cast<std::size_t>(harmonics) &&
                     parameters_.realBasis.size() == kBasisLength && parameters_.imagBasis.size() == kBasisLength &&
                     allFinite(parameters_.linearWeights) && std::isfinite(parameters_.linearBias) &&
                     allFinite(parameters_.realBasis) && allFinite(parameters_.imagBasis);
  if (!valid) throw RivaruAneV3Error::invalidInput("Invalid native source parameters");
}

std::vector<float> RivaruAneV3NativeSource::waveform(const std::vector<float>& f0) const {
  const std::size_t frames = f0.size();
  if (frames < 1 || frames > static_cast<std::size_t>(maxFrames) || !allFinite(f0)) {
    throw RivaruAneV3Error::invalidInput("Expected 1...4000 finite F0 frames");
  }
  const std::size_t samples = frames * samplesPerFrame;
  const float lastFrame = static_cast<float>(frames - 1);

  // Frame phases of every harmonic. The mean increment of a frame is r added 300 times in single
  // precision, then divided by 300; the running sum is kept in double precision. Frames are
  // independent up to the running sum, so the 300 additions run frame-parallel in the same order
  // per frame.
  std::vector<float> framePhases(harmonics * frames);
  std::vector<float> increment(frames);
  std::vector<float> accumulated(frames);
  for (int h = 1; h <= harmonics; ++h) {
    const float harmonic = static_cast<float>(h);
    for (std::size_t j = 0; j < frames; ++j) {
      increment[j] = (f0[j] * harmonic) / kSampleRate;
      accumulated[j] = 0.0f;
    }
    for (int repeat = 0; repeat < samplesPerFrame; ++repeat) {
      for (std::size_t j = 0; j < frames; ++j) accumulated[j] += increment[j];
    }
    float* framePhase = framePhases.data() + static_cast<std::size_t>(h - 1) * frames;
    double runningSum = 0.0;
    for (std::size_t j = 0; j < frames; ++j) {
      runningSum += static_cast<double>(accumulated[j] / static_cast<float>(samplesPerFrame));
      framePhase[j] = static_cast<float>(runningSum) * kTwoPi * static_cast<float>(samplesPerFrame);
    }
  }

  // The samples are made a block of frames at a time, the nine harmonics in order within each
  // block: every sample sees the same operations in the same order as over the whole signal, and
  // the phase and sine buffers stay in the cache.
  constexpr std::size_t kBlockFrames = 16;
  std::vector<float> merged(samples, parameters_.linearBias);
  std::vector<float> phase(kBlockFrames * samplesPerFrame);
  std::vector<float> sine(kBlockFrames * samplesPerFrame);
  // Where each sample of a block falls between two frames: the same for every harmonic, so found
  // once per block.
  std::vector<std::uint32_t> below(kBlockFrames * samplesPerFrame);
  std::vector<std::uint32_t> above(kBlockFrames * samplesPerFrame);
  std::vector<float> fractions(kBlockFrames * samplesPerFrame);
  for (std::size_t firstFrame = 0; firstFrame < frames; firstFrame += kBlockFrames) {
    const std::size_t blockFrames = std::min(kBlockFrames, frames - firstFrame);
    const std::size_t firstSample = firstFrame * samplesPerFrame;
    const std::size_t blockSamples = blockFrames * samplesPerFrame;
    for (std::size_t q = 0; q < blockSamples; ++q) {
      float t = (static_cast<float>(firstSample + q) + 0.5f) * kFrameStep - 0.5f;
      if (t > lastFrame) t = lastFrame;
      if (t < 0.0f) t = 0.0f;
      const std::size_t i = static_cast<std::size_t>(t);
      below[q] = static_cast<std::uint32_t>(i);
      above[q] = static_cast<std::uint32_t>(std::min(i + 1, frames - 1));
      fractions[q] = t - static_cast<float>(i);
    }
    for (int h = 1; h <= harmonics; ++h) {
      // Sample phases: linear interpolation between frame phases at sample centres.
      const float* framePhase = framePhases.data() + static_cast<std::size_t>(h - 1) * frames;
      for (std::size_t q = 0; q < blockSamples; ++q) {
        const float fraction = fractions[q];
        phase[q] = (1.0f - fraction) * framePhase[below[q]] + fraction * framePhase[above[q]];
      }
      platform::dsp::vectorSin(phase.data(), sine.data(), blockSamples);

      // Merge: each frame adds its weighted harmonic with its own voicing and noise level.
      const float weight = parameters_.linearWeights[static_cast<std::size_t>(h - 1)];
      for (std::size_t j = 0; j < blockFrames; ++j) {
        const float v = f0[firstFrame + j] > kVoicedThreshold ? 1.0f : 0.0f;
        const float n = (v * kVoicedNoise + (1.0f - v) * kUnvoicedNoise) * kNoiseScale;
        float* out = merged.data() + firstSample + j * samplesPerFrame;
        const float* s = sine.data() + j * samplesPerFrame;
        for (int q = 0; q < samplesPerFrame; ++q) out[q] = out[q] + weight * (n + v * (s[q] * kSineAmplitude));
      }
    }
    platform::dsp::vectorTanh(merged.data() + firstSample, merged.data() + firstSample, blockSamples);
  }
  return merged;
}

std::vector<float> RivaruAneV3NativeSource::spectrum(const std::vector<float>& waveform) const {
  const std::size_t length = waveform.size();
  if (length < 1 || !allFinite(waveform)) throw RivaruAneV3Error::invalidInput("Expected finite nonempty waveform");

  std::vector<float> padded(length + 2 * padding);
  std::fill_n(padded.begin(), padding, waveform.front());
  std::copy(waveform.begin(), waveform.end(), padded.begin() + padding);
  std::fill_n(padded.begin() + padding + static_cast<std::ptrdiff_t>(length), padding, waveform.back());

  std::vector<float> kernels(spectrumRows * windowLength);
  std::copy(parameters_.realBasis.begin(), parameters_.realBasis.end(), kernels.begin());
  std::copy(parameters_.imagBasis.begin(), parameters_.imagBasis.end(), kernels.begin() + kBasisLength);

  // The frame matrix and the product are made a block of frames at a time, keeping both in the
  // cache.
  constexpr std::size_t kBlockFrames = 2048;
  const std::size_t frames = frameCount(length);
  std::vector<float> result(spectrumRows * frames);
  std::vector<float> frameMatrix(windowLength * std::min(kBlockFrames, frames));
  std::vector<float> product(spectrumRows * std::min(kBlockFrames, frames));
  for (std::size_t first = 0; first < frames; first += kBlockFrames) {
    const std::size_t count = std::min(kBlockFrames, frames - first);
    for (std::size_t j = 0; j < static_cast<std::size_t>(windowLength); ++j) {
      float* row = frameMatrix.data() + j * count;
      const float* taps = padded.data() + hop * first + j;
      for (std::size_t n = 0; n < count; ++n) row[n] = taps[hop * n];
    }
    // The 22 x 20 projection, summed over the taps in order. A product this small runs here rather
    // than through BLAS, whose worker threads spin on the processor after each call for longer
    // than the product takes.
    for (std::size_t r = 0; r < static_cast<std::size_t>(spectrumRows); ++r) {
      float* out = product.data() + r * count;
      std::fill_n(out, count, 0.0f);
      for (std::size_t j = 0; j < static_cast<std::size_t>(windowLength); ++j) {
        const float weight = kernels[r * windowLength + j];
        const float* row = frameMatrix.data() + j * count;
        for (std::size_t n = 0; n < count; ++n) out[n] = out[n] + weight * row[n];
      }
    }

    for (std::size_t k = 0; k < static_cast<std::size_t>(bins); ++k) {
      const float* re = product.data() + k * count;
      float* imaginary = product.data() + (bins + k) * count;
      // The first and the last bin are real: their imaginary row is taken as zero.
      if (k == 0 || k == static_cast<std::size_t>(bins) - 1) std::fill_n(imaginary, count, 0.0f);
      float* magnitude = result.data() + k * frames + first;
      for (std::size_t n = 0; n < count; ++n) {
        const float squared = re[n] * re[n];
        magnitude[n] = (squared + imaginary[n] * imaginary[n]) + kMagnitudeFloor;
      }
      platform::dsp::vectorSqrt(magnitude, magnitude, count);
      platform::dsp::vectorAtan2(imaginary, re, result.data() + (bins + k) * frames + first, count);
    }
  }
  return result;
}

}  // namespace vocastrand::rivaru
