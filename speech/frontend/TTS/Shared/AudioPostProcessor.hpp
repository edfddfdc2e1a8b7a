#pragma once
// Clean-up of synthesised mono speech, in place on 32-bit float samples: rumble removal (one-pole
// high-pass), de-essing (high-shelf biquad) and optional smoothing of the top of the spectrum
// (one-pole low-pass). Every call starts its filters from rest, so consecutive blocks of one
// signal do not carry filter state across the block boundary. Stateless and thread-safe.

#include <vector>

namespace vocastrand::frontend {

class AudioPostProcessor {
 public:
  // removeRumble at 80 Hz; then, when deEssAmount < 0, deEss at 6 kHz by deEssAmount dB (a value
  // of 0 or more never boosts); then, with smoothing, smoothHighFrequencies at 10 kHz.
  static void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing);
  static void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);
  static void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);
  static void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);
};

}  // namespace vocastrand::frontend
