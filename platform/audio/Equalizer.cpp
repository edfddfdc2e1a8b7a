#include "platform/audio/Equalizer.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace platform::audio {

void Biquad::design(FilterType type, double frequency, double sampleRate) {
  // Bilinear-transform Butterworth sections: the audio equaliser cookbook's high/low-pass at Q = 1/sqrt 2.
  const double nyquistSafe = std::clamp(frequency, 1.0, sampleRate * 0.49);
  const double w0 = 2.0 * std::numbers::pi * nyquistSafe / sampleRate;
  const double cosw = std::cos(w0);
  const double q = 1.0 / std::numbers::sqrt2;
  const double alpha = std::sin(w0) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  double b0, b1, b2;
  if (type == FilterType::highPass) {
    b0 = (1.0 + cosw) / 2.0;
    b1 = -(1.0 + cosw);
    b2 = (1.0 + cosw) / 2.0;
  } else {
    b0 = (1.0 - cosw) / 2.0;
    b1 = 1.0 - cosw;
    b2 = (1.0 - cosw) / 2.0;
  }
  b0_ = b0 / a0;
  b1_ = b1 / a0;
  b2_ = b2 / a0;
  a1_ = -2.0 * cosw / a0;
  a2_ = (1.0 - alpha) / a0;
  // The recursion y_k = f_k - a1 y_(k-1) - a2 y_(k-2) unrolled over four outputs: the response to
  // each of the two outputs before the four alone, and to f0 alone (1, then what follows an output
  // of 1 before it).
  const auto unroll = [&](double* weights, double previous, double beforePrevious) {
    for (int k = 0; k < 4; ++k) {
      weights[k] = -a1_ * previous - a2_ * beforePrevious;
      beforePrevious = previous;
      previous = weights[k];
    }
  };
  unroll(fromLast_, 1.0, 0.0);
  unroll(fromBeforeLast_, 0.0, 1.0);
  response_[0] = 1.0;
  std::copy_n(fromLast_, 3, response_ + 1);
}

void Biquad::reset(std::uint32_t channels) { state_.assign(channels, State{}); }

namespace {
// Four lanes of double precision (two SSE registers, or one where the processor's vectors are wider).
using Quad = double __attribute__((vector_size(32)));
using FloatQuad = float __attribute__((vector_size(16)));
}  // namespace

// Built twice: with AVX (one instruction per four lanes; no fused multiply-add, so the rounding is
// the same) and without, the one for this processor chosen when the program loads.
__attribute__((target_clones("avx", "default"))) void Biquad::process(std::uint32_t channel, float* samples,
                                                                       std::uint32_t frames) {
  State s = state_[channel];
  const double* r = response_;
  // The weights of f0 .. f3 in the four outputs (f_j reaches only outputs j and later).
  const Quad w0 = {r[0], r[1], r[2], r[3]}, w1 = {0, r[0], r[1], r[2]}, w2 = {0, 0, r[0], r[1]}, w3 = {0, 0, 0, r[0]};
  const Quad last = {fromLast_[0], fromLast_[1], fromLast_[2], fromLast_[3]};
  const Quad beforeLast = {fromBeforeLast_[0], fromBeforeLast_[1], fromBeforeLast_[2], fromBeforeLast_[3]};
  std::uint32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    FloatQuad in;
    std::memcpy(&in, samples + i, sizeof in);
    const Quad x = __builtin_convertvector(in, Quad);
    const Quad x1 = {s.x1, x[0], x[1], x[2]}, x2 = {s.x2, s.x1, x[0], x[1]};
    const Quad f = b0_ * x + b1_ * x1 + b2_ * x2;
    // The part of the outputs that does not wait for the previous four, then the part that does.
    const Quad forward = (w0 * f[0] + w1 * f[1]) + (w2 * f[2] + w3 * f[3]);
    const Quad y = forward + (last * s.y1 + beforeLast * s.y2);
    const FloatQuad out = __builtin_convertvector(y, FloatQuad);
    std::memcpy(samples + i, &out, sizeof out);
    s.x2 = x[2];
    s.x1 = x[3];
    s.y2 = y[2];
    s.y1 = y[3];
  }
  for (; i < frames; ++i) {
    const double x = samples[i];
    const double y = b0_ * x + b1_ * s.x1 + b2_ * s.x2 - a1_ * s.y1 - a2_ * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    samples[i] = static_cast<float>(y);
  }
  // Flush denormals left by a decaying tail.
  if (std::abs(s.y1) < 1e-30) s.y1 = 0.0;
  if (std::abs(s.y2) < 1e-30) s.y2 = 0.0;
  state_[channel] = s;
}

double Biquad::magnitudeAt(double frequency, double sampleRate) const {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * frequency / sampleRate);
  const std::complex<double> numerator = b0_ + b1_ * z + b2_ * z * z;
  const std::complex<double> denominator = 1.0 + a1_ * z + a2_ * z * z;
  return std::abs(numerator / denominator);
}

EqualizerNode::EqualizerNode(std::uint32_t numberOfBands) : bands_(numberOfBands) {}

void EqualizerNode::prepare(const AudioFormat& format, std::uint32_t maximumFrames) {
  AudioEffectNode::prepare(format, maximumFrames);
  filters_.assign(bands_.size(), Biquad{});
  seen_.assign(bands_.size(), 0);
  active_.assign(bands_.size(), false);
  for (std::uint32_t i = 0; i < bands_.size(); ++i) {
    filters_[i].reset(format.channelCount);
    refresh(i);
  }
}

void EqualizerNode::refresh(std::uint32_t index) {
  Band& band = bands_[index];
  const std::uint64_t version = band.version_.load(std::memory_order_acquire);
  if (version == seen_[index]) return;
  seen_[index] = version;
  active_[index] = !band.bypass();
  filters_[index].design(band.filterType(), band.frequency(), format_.sampleRate);
}

void EqualizerNode::process(std::uint32_t frames, float* const* channels) {
  for (std::uint32_t i = 0; i < bands_.size(); ++i) {
    refresh(i);
    if (!active_[i]) continue;
    for (std::uint32_t c = 0; c < format_.channelCount; ++c) filters_[i].process(c, channels[c], frames);
  }
}

}  // namespace platform::audio
