/*
 * Checks the numbers that describe a streaming window and its models, and derives the window
 * length and latency from them. The constructor stores the values, tests their ranges and then
 * tests the products built from them, so an object that exists has passed every check. Each failed
 * check ends in one exception type with a message naming the value.
 */
#include "speech/asr/streaming/unified/UnifiedConfig.hpp"

#include <limits>

#include "speech/asr/ASRError.hpp"

namespace vocastrand::asr::streaming {

namespace {

[[noreturn]] void refuse(const std::string& problem) {
  throw ASRError::processingFailed("Invalid Parakeet Unified configuration: " + problem);
}

// Signed overflow is undefined in C++, so the builtin detects it and the configuration is refused
// before a wrapped value can be used.
std::int64_t checkedMultiply(std::int64_t a, std::int64_t b, const char* what) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) refuse(std::string(what) + " overflows");
  return product;
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b, const char* what) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) refuse(std::string(what) + " overflows");
  return sum;
}

void requirePositive(std::int64_t value, const char* name) {
  if (value < 1) refuse(std::string(name) + " must be at least 1, not " + std::to_string(value));
}

void requireNonNegative(std::int64_t value, const char* name) {
  if (value < 0) refuse(std::string(name) + " must not be negative, not " + std::to_string(value));
}

}  // namespace

UnifiedConfig::UnifiedConfig(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                             std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                             std::int64_t decoderLayers, std::int64_t decoderHidden, std::int64_t blankIdx,
                             std::int64_t maxSymbolsPerFrame, bool seamTimingRealignment)
    : leftFrames_(leftFrames),
      chunkFrames_(chunkFrames),
      rightFrames_(rightFrames),
      sampleRate_(sampleRate),
      frameSamples_(frameSamples),
      melFeatures_(melFeatures),
      decoderLayers_(decoderLayers),
      decoderHidden_(decoderHidden),
      blankIdx_(blankIdx),
      maxSymbolsPerFrame_(maxSymbolsPerFrame),
      seamTimingRealignment_(seamTimingRealignment) {
  requirePositive(sampleRate, "sampleRate");
  requirePositive(frameSamples, "frameSamples");
  requirePositive(melFeatures, "melFeatures");
  requirePositive(decoderLayers, "decoderLayers");
  requirePositive(decoderHidden, "decoderHidden");
  requireNonNegative(leftFrames, "leftFrames");
  requirePositive(chunkFrames, "chunkFrames");
  requireNonNegative(rightFrames, "rightFrames");
  requireNonNegative(maxSymbolsPerFrame, "maxSymbolsPerFrame");
  // Zero is a valid blank id; the upper limit is 2,147,483,647.
  if (blankIdx < 0 || blankIdx > std::numeric_limits<std::int32_t>::max()) {
    refuse("blankIdx " + std::to_string(blankIdx) + " is not a 32-bit token id");
  }
  const std::int64_t frames = checkedAdd(checkedAdd(leftFrames, chunkFrames, "the window"), rightFrames, "the window");
  windowSamples_ = checkedMultiply(frames, frameSamples, "windowSamples");
  checkedMultiply(chunkFrames, frameSamples, "chunkSamples");
  checkedMultiply(rightFrames, frameSamples, "rightSamples");
  const std::int64_t ahead = checkedAdd(chunkFrames, rightFrames, "the latency");
  // Left context is already past audio and adds no latency. Dividing last keeps the precision: one
  // frame gives 1280 * 1000 / 16000 = 80 ms, whereas 1280 / 16000 first would give 0.
  latencyMs_ = checkedMultiply(checkedMultiply(ahead, frameSamples, "the latency"), 1000, "the latency") / sampleRate;
  // The product is discarded; the check lets UnifiedBatchLayout multiply the rate by 15 in its
  // noexcept methods without overflow.
  checkedMultiply(sampleRate, 15, "15 seconds of samples");
  checkedMultiply(decoderLayers, decoderHidden, "the decoder state");
}

UnifiedConfig UnifiedConfig::catalogue(std::int64_t chunkFrames, std::int64_t rightFrames) {
  // The arguments are positional: 70 left frames, then 16 kHz, 1280 samples per frame, 128 mel
  // features, 2 decoder layers of 640, blank id 1024, at most 10 symbols per frame and seam
  // realignment on.
  return UnifiedConfig(70, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, 1024, 10, true);
}

std::string UnifiedConfig::contextSuffix() const {
  // The order is left, chunk, right, so catalogue(7, 3) gives 70_7_3.
  return std::to_string(leftFrames_) + "_" + std::to_string(chunkFrames_) + "_" + std::to_string(rightFrames_);
}

}  // namespace vocastrand::asr::streaming
