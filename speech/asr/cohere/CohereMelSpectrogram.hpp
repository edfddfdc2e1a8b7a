#pragma once
// The Cohere recognizer's audio front end: per-band normalised log-mel features.
//
// Pre-emphasis, centred zero padding (nFFT / 2 on each side), a symmetric Hann window of
// `winLength` points centred in an nFFT-point frame (nFFT = the smallest power of two of at least
// `winLength`), a real DFT per frame, |X[k]|^magPower, a Slaney-normalised triangular filter bank,
// ln(logZeroGuard + energy), then each band normalised to zero mean and unit deviation over the
// frames that hold real audio (samples / hop of them), and every later frame set to zero.
//
// The window, filter bank and DFT plan are built once; a call runs every frame's DFT into one
// power matrix and applies the filter bank to all frames in one matrix product. The settings never
// change after construction. A call works in buffers the object keeps for the next call (those of
// calls far longer than one 35-s window are dropped); a call that finds them in use by another
// thread works in buffers of its own, so calls may overlap.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vocastrand::asr::cohere {

class CohereMelSpectrogram {
 public:
  struct Config {
    int sampleRate = 0;
    int winLength = 0;  // also fixes the DFT size
    int hopLength = 0;
    int nMels = 0;
    float fMin = 0.0f;
    float fMax = 0.0f;
    float preemph = 0.0f;  // 0 turns pre-emphasis off
    float magPower = 0.0f;
    float logZeroGuard = 0.0f;
    float cmvnEpsilon = 0.0f;
  };

  // A band-major feature matrix: `bands` rows of `frames` values, row after row in one block (one
  // allocation a window: a window's rows allocated one by one cost more in fresh pages than the
  // features themselves).
  struct Matrix {
    std::vector<float> values;
    std::size_t bands = 0;
    std::size_t frames = 0;
    std::span<const float> row(std::size_t band) const { return {values.data() + band * frames, frames}; }
    std::span<float> row(std::size_t band) { return {values.data() + band * frames, frames}; }
    float at(std::size_t band, std::size_t frame) const { return values[band * frames + frame]; }
  };

  struct Output {
    Matrix mel;           // nMels rows of one value per frame, frames in time order
    int validFrames = 0;  // frames that hold real audio
  };

  // The recognizer's reference settings (16 kHz, 160-sample hops, 128 bands from 0 to 8 kHz,
  // pre-emphasis 0.97) with a 25-ms (400-sample) window, the power spectrum, a guard of 2^-24 and
  // a normalisation epsilon of 1e-5.
  static Config defaultConfig();

  // Throws std::invalid_argument for a sample rate, hop or band count below 1, or a window
  // shorter than 2 samples (the symmetric window divides by winLength - 1); when the DFT of
  // nFFT points cannot be set up, the DFT's error is passed on with the size named.
  explicit CohereMelSpectrogram(Config config);
  ~CohereMelSpectrogram();
  CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
  CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

  const Config& config() const noexcept { return config_; }
  int nFFT() const noexcept { return nFFT_; }
  const std::vector<float>& paddedWindow() const noexcept { return paddedWindow_; }
  // nMels rows of nFFT / 2 + 1 weights.
  const std::vector<std::vector<float>>& melFilter() const noexcept { return melFilter_; }

  Output compute(std::span<const float> audio) const;
  int validFrameCount(std::int64_t samples) const noexcept;

  struct Fitted {
    Matrix mel;
    int featureLength = 0;
  };
  // The matrix brought to exactly `fixedFrames` frames per row (cut, or padded with zeros), and
  // the valid frames within it.
  static Fitted padOrTruncate(Matrix mel, int validFrames, int fixedFrames);

  // Slaney's mel scale with area-normalised triangles over bins 0 ... nFFT / 2.
  static std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

 private:
  struct Plan;
  Config config_;
  int nFFT_ = 1;
  std::vector<float> paddedWindow_;
  std::vector<std::vector<float>> melFilter_;
  std::vector<float> melFilterFlat_;  // nMels x bins, row-major, for the matrix product
  std::unique_ptr<Plan> plan_;
};

}  // namespace vocastrand::asr::cohere
