#pragma once
// The normalised log-mel spectrogram of a StyleTTS2 reference recording: reflection padding of
// nFFT/2 on both sides, frames every hopLength samples, a periodic Hann window of winLength
// centred in the nFFT frame, the power spectrum, an HTK-scale triangular filterbank without area
// normalisation built for `filterSampleRate` (16 kHz in the engine, whatever the audio's rate)
// from 0 Hz to half that rate, then (ln(energy + logEpsilon) - mean) / std.
//
// The output is band-major: mel[b * frames + t] is band b of frame t. With the engine's values an
// input of n samples gives n / 300 + 1 frames; empty audio gives one frame of (ln(1e-5) + 4) / 4.
//
// Immutable after construction and safe to call from several threads: the transform and the
// scratch buffers are kept for reuse by one call at a time; a call that finds them busy makes its
// own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace platform::dsp {
class RealDft;
}

namespace vocastrand::tts::styletts2 {

class StyleTTS2MelExtractor {
 public:
  struct Result {
    std::vector<float> mel;  // nMels * frames values, band-major
    std::int64_t frames = 0;
  };

  // Throws std::invalid_argument unless 1 <= winLength <= nFFT, hopLength >= 1, nMels >= 1 and
  // filterSampleRate >= 1.
  StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean, float std,
                        float logEpsilon);
  // The engine's extractor (StyleTTS2Constants: 2048, 1200, 300, 80 bands at 16 kHz, -4, 4, 1e-5).
  static std::unique_ptr<StyleTTS2MelExtractor> makeDefault();
  ~StyleTTS2MelExtractor();
  StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
  StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

  Result compute(std::span<const float> audio) const;

  int nFFT() const noexcept { return nFFT_; }
  int nMels() const noexcept { return nMels_; }
  int nFreqBins() const noexcept { return nFreqBins_; }
  const std::vector<float>& window() const noexcept { return window_; }
  const std::vector<float>& melFilterbankFlat() const noexcept { return melFilterbankFlat_; }

  // The periodic Hann window of winLength, zero-padded to nFFT with (nFFT - winLength) / 2 zeros
  // in front.
  static std::vector<float> hannWindowPadded(int winLength, int nFFT);
  // nMels x (nFFT/2 + 1) triangular weights, band-major, on the HTK mel scale.
  static std::vector<float> htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax);
  // `signal` extended by `pad` samples on each side by reflection without repeating the edge
  // sample (source indices clamped into a short signal); empty input gives 2 * pad zeros.
  static std::vector<float> reflectPad(std::span<const float> signal, std::size_t pad);

 private:
  struct Scratch;
  std::unique_ptr<Scratch> makeScratch() const;

  const int nFFT_;
  const int winLength_;
  const int hopLength_;
  const int nMels_;
  const float mean_;
  const float std_;
  const float logEps_;
  const int nFreqBins_;
  const std::vector<float> window_;
  const std::vector<float> melFilterbankFlat_;
  mutable std::mutex scratchBusy_;
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace vocastrand::tts::styletts2
