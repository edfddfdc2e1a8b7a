#pragma once
// Discrete Fourier transforms over FFTW3 (single precision).
//
// FFTW's planner is not thread-safe: every plan is created and destroyed under one process-wide
// lock. Executing a plan needs no lock, so distinct transform objects may run on distinct threads
// at once; one object serves one caller at a time (its buffers are its own scratch).
//
// Both transforms are unnormalised forward DFTs: X[k] = sum_n x[n] * exp(-2*pi*i*k*n/N).

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace platform::dsp {

// How the planner picks an algorithm. `estimate` picks by heuristics only, so every process on a
// machine computes bit-identical results. `measure` times trial transforms once per size and
// process and takes the fastest, so results may differ in their last bits from run to run: use it
// only where reproducibility does not matter.
enum class PlanEffort { estimate, measure };

// Forward DFT of real input: N real samples in, N/2 + 1 complex bins out (the rest of the
// spectrum is the mirror image). Equals the complex DFT of the same samples with a zero
// imaginary part, bins 0 ... N/2.
class RealDft {
 public:
  // Throws std::invalid_argument for a length below 1.
  explicit RealDft(std::size_t length, PlanEffort effort = PlanEffort::estimate);
  ~RealDft();
  RealDft(const RealDft&) = delete;
  RealDft& operator=(const RealDft&) = delete;

  std::size_t length() const noexcept { return length_; }
  std::size_t binCount() const noexcept { return length_ / 2 + 1; }

  // The length() input samples; write them, then call execute(). The transform leaves them as
  // they are (FFTW's out-of-place real-to-complex plans preserve their input), so a caller may
  // rewrite only the samples that change from one transform to the next.
  std::span<float> input() noexcept { return {input_, length_}; }
  // The binCount() bins of the last execute().
  std::span<const std::complex<float>> output() const noexcept;

  void execute() noexcept;
  // Runs the transform on input() and writes |X[k]|^2 = re^2 + im^2 for k = 0 ... N/2 to
  // `power` (binCount() entries).
  void powerSpectrum(float* power) noexcept;

 private:
  std::size_t length_;
  float* input_ = nullptr;
  void* output_ = nullptr;
  void* plan_ = nullptr;
};

// Forward complex DFT of length N on split real and imaginary arrays.
class ComplexDft {
 public:
  // Throws std::invalid_argument for a length below 1.
  explicit ComplexDft(std::size_t length, PlanEffort effort = PlanEffort::estimate);
  ~ComplexDft();
  ComplexDft(const ComplexDft&) = delete;
  ComplexDft& operator=(const ComplexDft&) = delete;

  std::size_t length() const noexcept { return length_; }

  // Reads `realIn`/`imagIn` and writes `realOut`/`imagOut`, each length() floats. Inputs and
  // outputs may be any arrays (they are copied through the object's aligned buffers).
  void execute(const float* realIn, const float* imagIn, float* realOut, float* imagOut) noexcept;

 private:
  std::size_t length_;
  float* buffer_ = nullptr;  // realIn, imagIn, realOut, imagOut: 4 * length floats
  void* plan_ = nullptr;
};

}  // namespace platform::dsp
