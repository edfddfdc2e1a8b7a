#pragma once
// The v3 chain's harmonic source, computed on the CPU: the prosody stage's pitch curve (F0, one
// value per 300 output samples at 24 kHz) becomes an excitation of nine sine harmonics merged by a
// weighted sum with a bias and squashed by tanh, and that excitation becomes the 22-row short-time
// spectrum the bucketed decoder takes (20-tap kernels, hop 5, 11 bins: 11 magnitude rows, then 11
// phase rows).
//
// Both computations follow a fixed order of 32-bit float operations, so the same input gives the
// same output on a given machine at any optimisation level. The value is immutable; both
// computations are pure and may run on any thread.
//
// Parameter file "native-source.json": {"linear_weights": [9 numbers], "linear_bias": number,
// "real_basis": [220 numbers], "imag_basis": [220 numbers]} (kernel k, tap j at index 20k + j);
// other keys are ignored.

#include <filesystem>
#include <vector>

namespace vocastrand::rivaru {

class RivaruAneV3NativeSource {
 public:
  static constexpr int samplesPerFrame = 300;
  static constexpr int harmonics = 9;
  static constexpr int maxFrames = 4000;
  static constexpr int windowLength = 20;
  static constexpr int hop = 5;
  static constexpr int padding = 10;
  static constexpr int bins = 11;
  static constexpr int spectrumRows = 2 * bins;

  struct Parameters {
    std::vector<float> linearWeights;  // 9
    float linearBias = 0;
    std::vector<float> realBasis;      // 220
    std::vector<float> imagBasis;      // 220
  };

  // Reads and checks the parameter file. Throws the file-system error when it cannot be read,
  // nlohmann's error when it is not JSON or a key is missing or of the wrong type, and
  // RivaruAneV3Error::invalidInput("Invalid native source parameters") for wrong lengths or a
  // non-finite number.
  explicit RivaruAneV3NativeSource(const std::filesystem::path& parametersURL);
  // The same checks on parameters already in memory.
  explicit RivaruAneV3NativeSource(Parameters parameters);

  const Parameters& parameters() const noexcept { return parameters_; }

  // 300 samples per F0 value. Throws invalidInput("Expected 1...4000 finite F0 frames").
  std::vector<float> waveform(const std::vector<float>& f0) const;
  // 22 rows of F = L / 5 + 1 values, row-major: magnitudes of bins 0-10, then their phases.
  // Throws invalidInput("Expected finite nonempty waveform").
  std::vector<float> spectrum(const std::vector<float>& waveform) const;

  // F for a waveform of `sampleCount` samples.
  static std::size_t frameCount(std::size_t sampleCount) noexcept { return sampleCount / hop + 1; }

 private:
  Parameters parameters_;
};

}  // namespace vocastrand::rivaru
