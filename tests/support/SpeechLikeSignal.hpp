#pragma once
// A deterministic speech-like test signal at 24 kHz: syllables of a voiced source (a glottal pulse
// train with a falling pitch contour around 110–170 Hz) shaped by moving formant resonances, some
// fricative noise, word pauses and syllable envelopes. It stands in for a voice's PCM wherever a
// test or benchmark needs realistic speech dynamics without a speech model.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testsupport {

inline std::vector<float> speechLikeSignal(double seconds, std::uint32_t seed = 1, double sampleRate = 24000) {
  std::uint32_t state = seed * 2654435761u + 12345u;
  const auto random = [&] {  // uniform in [0, 1)
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24);
  };
  struct Resonator {
    double b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    void tune(double frequency, double bandwidth, double rate) {
      const double r = std::exp(-std::numbers::pi * bandwidth / rate);
      a1 = -2 * r * std::cos(2 * std::numbers::pi * frequency / rate);
      a2 = r * r;
      b0 = 1 - r;
    }
    double step(double x) {
      const double y = b0 * x - a1 * y1 - a2 * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  };

  const auto total = static_cast<std::size_t>(seconds * sampleRate);
  std::vector<float> out(total, 0.0f);
  Resonator f1, f2, f3, hiss;
  hiss.tune(4500, 2000, sampleRate);
  double phase = 0;
  std::size_t at = static_cast<std::size_t>(0.05 * sampleRate);
  int syllablesLeftInWord = 2 + int(random() * 3);
  while (at < total) {
    const auto length = static_cast<std::size_t>((0.12 + 0.14 * random()) * sampleRate);
    const double fromF1 = 300 + 500 * random(), toF1 = 300 + 500 * random();
    const double fromF2 = 900 + 1400 * random(), toF2 = 900 + 1400 * random();
    const double pitch = 120 + 50 * random();
    const bool fricative = random() < 0.3;
    const double loudness = 0.5 + 0.5 * random();
    for (std::size_t i = 0; i < length && at + i < total; ++i) {
      const double t = double(i) / double(length);
      if (i % 64 == 0) {
        f1.tune(fromF1 + (toF1 - fromF1) * t, 90, sampleRate);
        f2.tune(fromF2 + (toF2 - fromF2) * t, 120, sampleRate);
        f3.tune(2600, 200, sampleRate);
      }
      const double f0 = pitch * (1.0 - 0.25 * t);
      phase += f0 / sampleRate;
      double source = 0;
      if (phase >= 1) {
        phase -= 1;
        source = 1;  // one glottal pulse per period
      }
      const double voiced = f1.step(source) * 3 + f2.step(source) * 2 + f3.step(source);
      double sample = voiced;
      if (fricative && t < 0.3) sample = sample * (t / 0.3) + hiss.step(random() * 2 - 1) * 0.4 * (1 - t / 0.3);
      const double envelope = std::sin(std::numbers::pi * t);
      out[at + i] = static_cast<float>(sample * envelope * loudness * 0.9);
    }
    at += length;
    if (--syllablesLeftInWord == 0) {
      syllablesLeftInWord = 2 + int(random() * 3);
      at += static_cast<std::size_t>((0.06 + 0.12 * random()) * sampleRate);
    } else {
      at += static_cast<std::size_t>(0.02 * sampleRate);
    }
  }
  return out;
}

// The same signal as signed 16-bit little-endian PCM bytes.
inline std::vector<std::int16_t> speechLikePcm(double seconds, std::uint32_t seed = 1, double sampleRate = 24000) {
  const auto samples = speechLikeSignal(seconds, seed, sampleRate);
  std::vector<std::int16_t> pcm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double clamped = std::fmax(-1.0, std::fmin(1.0, double(samples[i])));
    pcm[i] = static_cast<std::int16_t>(std::lround(clamped * 32767));
  }
  return pcm;
}

}  // namespace testsupport
