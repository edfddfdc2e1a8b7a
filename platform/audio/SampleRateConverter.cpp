/*
 * Converts mono float samples from one rate to another by streaming them through a soxr handle.
 * The constructor checks the rates and creates the handle, after which blocks go in through
 * process() and a final drain() collects what the filter still holds. Both share one loop that
 * collects soxr's output in a fixed scratch block and appends it to the caller's vector. convert()
 * runs the whole sequence for a single buffer, and failures become DomainError with a code for the
 * stage that failed.
 */
#include "platform/audio/SampleRateConverter.hpp"

#include <soxr.h>

#include <cmath>
#include <string>

#include "platform/core/DomainError.hpp"

namespace platform::audio {

namespace {

unsigned long soxrRecipe(SampleRateConverter::Quality quality) {
  switch (quality) {
    case SampleRateConverter::Quality::quick: return SOXR_QQ;
    case SampleRateConverter::Quality::low: return SOXR_LQ;
    case SampleRateConverter::Quality::medium: return SOXR_MQ;
    case SampleRateConverter::Quality::high: return SOXR_HQ;
    case SampleRateConverter::Quality::veryHigh: return SOXR_VHQ;
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return SOXR_VHQ;
}

[[noreturn]] void fail(long code, const std::string& message) {
  throw DomainError(sampleRateConverterErrorDomain, code, message);
}

}  // namespace

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate, Quality quality)
    : inputRate_(inputRate), outputRate_(outputRate), scratch_(scratchLength) {
  if (!supportsRates(inputRate, outputRate)) {
    fail(sampleRateConverterErrors::invalidRates, "Invalid sample rates " + std::to_string(inputRate) + " Hz -> " +
                                                      std::to_string(outputRate) + " Hz (both finite and positive, at most " +
                                                      std::to_string(static_cast<int>(maximumRatio)) + " times apart)");
  }
  soxr_error_t error = nullptr;
  const soxr_quality_spec_t qualitySpec = soxr_quality_spec(soxrRecipe(quality), 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread: callers parallelise themselves
  // One channel, with a null I/O specification, which selects soxr's default of 32-bit float
  // samples in and out.
  soxr_ = soxr_create(inputRate, outputRate, 1, &error, nullptr, &qualitySpec, &runtime);
  if (soxr_ == nullptr || error != nullptr) {
    fail(sampleRateConverterErrors::creationFailed, std::string("Cannot create a rate converter: ") + (error ? error : "unknown error"));
  }
}

bool SampleRateConverter::supportsRates(double inputRate, double outputRate) noexcept {
  if (!std::isfinite(inputRate) || !std::isfinite(outputRate) || inputRate <= 0 || outputRate <= 0) return false;
  const double ratio = outputRate / inputRate;
  // Both ends are inclusive. 44100 to 48000 gives about 1.09 and passes; 100 to 192000 gives 1920
  // and is refused. A quotient that overflows to infinity or underflows to zero fails as well.
  return ratio <= maximumRatio && ratio >= 1 / maximumRatio;
}

std::size_t SampleRateConverter::expectedOutputLength(std::size_t inputLength, double inputRate, double outputRate) {
  // 1000 samples from 44100 to 48000 give 1088.4, so 1088. The rates are not checked here: pass
  // only a pair that supportsRates() accepts, or the division and rounding may have no valid
  // result.
  return static_cast<std::size_t>(std::llround(static_cast<double>(inputLength) * outputRate / inputRate));
}

SampleRateConverter::~SampleRateConverter() { soxr_delete(static_cast<soxr_t>(soxr_)); }

void SampleRateConverter::run(const float* input, std::size_t count, std::vector<float>& output) {
  auto* soxr = static_cast<soxr_t>(soxr_);
  // soxr writes into the fixed scratch block, which is appended to `output`: the output grows only
  // by what was produced, so a caller that reserved the whole result never sees it reallocated,
  // and nothing is zero-filled ahead of the samples.
  std::size_t consumedTotal = 0;
  // Input null means end of input: keep asking until soxr has nothing more to give.
  while (true) {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const soxr_error_t error =
        soxr_process(soxr, input ? input + consumedTotal : nullptr, input ? count - consumedTotal : 0,
                     input ? &consumed : nullptr, scratch_.data(), scratch_.size(), &produced);
    if (error != nullptr) fail(sampleRateConverterErrors::processFailed, std::string("Rate conversion failed: ") + error);
    output.insert(output.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(produced));
    consumedTotal += consumed;
    // With input, stop once all of it is consumed and the block came back partly empty; a full
    // block of 16384 may mean more is waiting, so soxr is asked again with no input left. When
    // draining, only an empty block ends the loop.
    if (input != nullptr ? consumedTotal >= count && produced < scratch_.size() : produced == 0) break;
  }
}

void SampleRateConverter::process(std::span<const float> input, std::vector<float>& output) {
  // An empty span may have a null data pointer, which run() would take as the end of the input.
  if (input.empty()) return;
  run(input.data(), input.size(), output);
}

// Call it once, after the last process(): the null input tells soxr that no more samples follow.
void SampleRateConverter::drain(std::vector<float>& output) { run(nullptr, 0, output); }

std::vector<float> SampleRateConverter::convert(std::span<const float> input, double inputRate, double outputRate,
                                                Quality quality) {
  // Constructed first, so that bad rates throw before expectedOutputLength() divides by them.
  SampleRateConverter converter(inputRate, outputRate, quality);
  std::vector<float> output;
  output.reserve(expectedOutputLength(input.size(), inputRate, outputRate));
  converter.process(input, output);
  converter.drain(output);
  return output;
}

}  // namespace platform::audio
