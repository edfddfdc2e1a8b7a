#pragma once
// Sample-rate conversion of mono float audio through libsoxr. The default quality is soxr's
// "very high" (linear phase, about 175 dB stop-band, 95 % bandwidth), the counterpart of a
// mastering-grade converter at its best quality.
//
// A whole conversion of n input samples yields round(n * outputRate / inputRate) samples.
// Errors (rates soxr refuses, a failed process call) are platform::DomainError in the domain
// sampleRateConverterErrorDomain.

#include <memory>
#include <span>
#include <vector>

namespace platform::audio {

inline constexpr const char* sampleRateConverterErrorDomain = "SampleRateConverterError";
// The codes of that domain.
namespace sampleRateConverterErrors {
inline constexpr long invalidRates = 1;    // not finite and positive, or too far apart
inline constexpr long creationFailed = 2;  // soxr refused the conversion
inline constexpr long processFailed = 3;   // a process call failed
}  // namespace sampleRateConverterErrors

class SampleRateConverter {
 public:
  enum class Quality { quick, low, medium, high, veryHigh };

  // The furthest one rate may be from the other, either way. Beyond it a conversion is no longer
  // audio work: soxr would spend minutes designing a filter for a 1 PHz source, and a 1 µHz source
  // would ask for terabytes of output.
  static constexpr double maximumRatio = 1024;
  // Whether both rates are finite and positive and at most maximumRatio apart.
  static bool supportsRates(double inputRate, double outputRate) noexcept;

  // Throws DomainError (invalidRates) for rates supportsRates refuses, and for those soxr refuses.
  SampleRateConverter(double inputRate, double outputRate, Quality quality = Quality::veryHigh);
  ~SampleRateConverter();
  SampleRateConverter(const SampleRateConverter&) = delete;
  SampleRateConverter& operator=(const SampleRateConverter&) = delete;

  double inputRate() const noexcept { return inputRate_; }
  double outputRate() const noexcept { return outputRate_; }

  // Feeds a block of input and appends the output it completes to `output`. `output` grows only by
  // the samples appended: reserve expectedOutputLength() once and a whole conversion never
  // reallocates it.
  void process(std::span<const float> input, std::vector<float>& output);
  // Ends the input and appends the rest of the output (the filter's tail).
  void drain(std::vector<float>& output);

  // The length of a whole conversion of `inputLength` samples: round(inputLength * out / in).
  static std::size_t expectedOutputLength(std::size_t inputLength, double inputRate, double outputRate);

  // One whole conversion; the result holds no spare capacity beyond its length.
  static std::vector<float> convert(std::span<const float> input, double inputRate, double outputRate,
                                    Quality quality = Quality::veryHigh);

 private:
  void run(const float* input, std::size_t count, std::vector<float>& output);
  static constexpr std::size_t scratchLength = 16384;
  double inputRate_;
  double outputRate_;
  std::vector<float> scratch_;  // soxr's output block, appended to the caller's output
  void* soxr_ = nullptr;
};

}  // namespace platform::audio
