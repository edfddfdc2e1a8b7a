/*
 * Wraps FFTW plans in two classes that each own their buffers and one plan bound to them.
 * Construction checks the length, then allocates, plans and clears the buffers under the planner
 * lock; destruction takes the same lock. Executing only reruns the stored plan on those same
 * buffers, so they stay in place for the object's whole life.
 */
#include "platform/dsp/Fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace platform::dsp {

namespace {

// FFTW's planner (plan creation and destruction) must never run on two threads at once.
std::mutex& plannerMutex() {
  // A function-local static is initialised once even if several threads arrive together, and both
  // classes share it.
  static std::mutex mutex;
  return mutex;
}

unsigned plannerFlags(PlanEffort effort) {
  return effort == PlanEffort::measure ? FFTW_MEASURE : FFTW_ESTIMATE;
}

void requireLength(std::size_t length) {
  // The upper bound of 2^30 keeps the later casts to int in range.
  if (length < 1 || length > (1u << 30)) throw std::invalid_argument("DFT length out of range");
}

}  // namespace

RealDft::RealDft(std::size_t length, PlanEffort effort) : length_(length) {
  requireLength(length);
  std::lock_guard lock(plannerMutex());
  input_ = fftwf_alloc_real(length_);
  auto* output = fftwf_alloc_complex(binCount());
  output_ = output;
  // A constructor that throws never gets its destructor run, so each failure path frees the
  // buffers itself.
  if (input_ == nullptr || output == nullptr) {
    fftwf_free(input_);
    fftwf_free(output);
    throw std::bad_alloc();
  }
  // Planning with FFTW_MEASURE overwrites the arrays; they are cleared afterwards.
  plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(length_), input_, output, plannerFlags(effort));
  std::fill_n(input_, length_, 0.0f);
  // Each bin is two floats, hence twice binCount(): length 8 has 5 bins, so 10 floats.
  std::fill_n(reinterpret_cast<float*>(output), 2 * binCount(), 0.0f);
  if (plan_ == nullptr) {
    fftwf_free(input_);
    fftwf_free(output);
    throw std::runtime_error("FFTW could not plan a real DFT");
  }
}

RealDft::~RealDft() {
  std::lock_guard lock(plannerMutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(input_);
  fftwf_free(output_);
}

std::span<const std::complex<float>> RealDft::output() const noexcept {
  // FFTW's complex type is a float pair laid out like std::complex<float>, so the bins are viewed
  // without a copy.
  return {static_cast<const std::complex<float>*>(output_), binCount()};
}

void RealDft::execute() noexcept { fftwf_execute(static_cast<fftwf_plan>(plan_)); }

void RealDft::powerSpectrum(float* power) noexcept {
  execute();
  // Real and imaginary parts alternate: bin 3 is at floats 6 and 7.
  const auto* bins = static_cast<const float*>(output_);
  const std::size_t count = binCount();
  for (std::size_t k = 0; k < count; ++k) {
    const float re = bins[2 * k];
    const float im = bins[2 * k + 1];
    power[k] = re * re + im * im;
  }
}

ComplexDft::ComplexDft(std::size_t length, PlanEffort effort) : length_(length) {
  requireLength(length);
  std::lock_guard lock(plannerMutex());
  buffer_ = fftwf_alloc_real(4 * length_);
  if (buffer_ == nullptr) throw std::bad_alloc();
  // One dimension of length_ points, with input and output strides of 1.
  const fftw_iodim dim{static_cast<int>(length_), 1, 1};
  // The split interface takes no sign argument and computes the forward transform; a backward one
  // would need real and imaginary pointers swapped.
  plan_ = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, buffer_, buffer_ + length_, buffer_ + 2 * length_,
                                    buffer_ + 3 * length_, plannerFlags(effort));
  std::fill_n(buffer_, 4 * length_, 0.0f);
  if (plan_ == nullptr) {
    fftwf_free(buffer_);
    throw std::runtime_error("FFTW could not plan a complex DFT");
  }
}

ComplexDft::~ComplexDft() {
  std::lock_guard lock(plannerMutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(buffer_);
}

// Both inputs are copied in before any output is written, so the outputs may overwrite the inputs.
void ComplexDft::execute(const float* realIn, const float* imagIn, float* realOut, float* imagOut) noexcept {
  std::copy_n(realIn, length_, buffer_);
  std::copy_n(imagIn, length_, buffer_ + length_);
  fftwf_execute(static_cast<fftwf_plan>(plan_));
  std::copy_n(buffer_ + 2 * length_, length_, realOut);
  std::copy_n(buffer_ + 3 * length_, length_, imagOut);
}

}  // namespace platform::dsp
