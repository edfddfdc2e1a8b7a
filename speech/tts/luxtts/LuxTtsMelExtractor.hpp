#pragma once
// The log-mel features of a LuxTTS prompt recording (24 kHz mono): reflection padding of 512
// samples on both sides, one frame every 256 samples of a 1024-point periodic Hann window, the
// magnitude (not power) spectrum, 100 HTK-scale triangular bands over 0 ... 12 kHz without area
// normalisation, a floor of 1e-7 and the natural logarithm.
//
// An input of n samples gives (n + 128) / 256 frames; fewer than 128 samples give none. The
// result is frame-major: frames[t][m] is band m of frame t.
//
// The window and filterbank are built once per process and shared by every extractor. One
// extractor serves one call at a time (its transform is scratch state); make one per thread.

#include <memory>
#include <span>
#include <vector>

namespace platform::dsp {
class RealDft;
}

namespace vocastrand::luxtts {

class LuxTtsMelExtractor {
 public:
  LuxTtsMelExtractor();
  ~LuxTtsMelExtractor();
  LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
  LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

  // (sampleCount + 128) / 256: the count divided by the hop, rounded half up.
  static int frameCount(long sampleCount);

  std::vector<std::vector<float>> extract(std::span<const float> audio);

  // 0.5 (1 - cos(2 pi i / N)) in single precision.
  static std::vector<float> periodicHannWindow(int length);
  // nMels x (nFFT / 2 + 1) weights, band-major, computed in double precision on the HTK mel scale
  // from 0 Hz to sampleRate / 2.
  static std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate);

  const std::vector<float>& hannWindow() const noexcept { return *window_; }
  const std::vector<float>& melFilterbankFlat() const noexcept { return *filterbank_; }

 private:
  std::shared_ptr<const std::vector<float>> window_;
  std::shared_ptr<const std::vector<float>> filterbank_;
  std::unique_ptr<platform::dsp::RealDft> dft_;
};

}  // namespace vocastrand::luxtts
