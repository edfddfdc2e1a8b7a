#include "platform/audio/Equalizer.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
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
}

void Biquad::reset(std::uint32_t channels) {
  z1_.assign(channels, 0.0);
  z2_.assign(channels, 0.0);
}

void Biquad::process(std::uint32_t channel, float* samples, std::uint32_t frames) {
  double z1 = z1_[channel];
  double z2 = z2_[channel];
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double x = samples[i];
    const double y = b0_ * x + z1;
    z1 = b1_ * x - a1_ * y + z2;
    z2 = b2_ * x - a2_ * y;
    samples[i] = static_cast<float>(y);
  }
  // Flush denormals left by a decaying tail.
  z1_[channel] = std::abs(z1) < 1e-30 ? 0.0 : z1;
  z2_[channel] = std::abs(z2) < 1e-30 ? 0.0 : z2;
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
