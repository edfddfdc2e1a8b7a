/*
 * Turns window settings given in seconds into sample counts and refuses settings the schedule
 * could not run on. The constructors and presets only store values, so a bad configuration can
 * exist until validate() is called. The size getters go through samplesOfSeconds, which gives a
 * defined integer for any double, and windowSamples adds them with saturation, so validate() can
 * compare the total with the model's limit without overflow. The applying overloads return changed
 * copies and leave the original as it was.
 */
#include "speech/asr/sliding/SlidingWindowAsrConfig.hpp"

#include <cmath>
#include <limits>

#include "speech/asr/sliding/SlidingWindowAsrError.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::asr::sliding {

namespace {

// a + b, held at the 64-bit limits instead of overflowing.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) noexcept {
  // Addition overflows only when both operands have the same sign, so the sign of a alone tells
  // which limit to hold at.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// "<name> must be a finite number of seconds, not negative (got <value>)" when it is not.
void requireFiniteNotNegative(const char* name, double seconds) {
  // isfinite turns away NaN and both infinities; negative zero passes, since it compares equal to
  // zero.
  if (std::isfinite(seconds) && seconds >= 0) return;
  throw SlidingWindowAsrError::invalidConfiguration(std::string(name) +
                                                    " must be a finite number of seconds, not negative (got " +
                                                    numberText(seconds) + ")");
}

}  // namespace

std::int64_t samplesOfSeconds(double seconds) noexcept {
  // NaN fails every comparison below and would reach the integer cast, which is undefined for it.
  if (std::isnan(seconds)) return 0;
  // 0.0001 s gives 1.6 and so 1 sample; -0.0001 s gives -1, not -2.
  const double samples = std::trunc(seconds * static_cast<double>(slidingWindowSampleRate));
  // 2^63 is the first double beyond the range; -2^63 itself fits.
  if (samples >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (samples < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // Both range checks have passed here, so the value fits and the cast is defined.
  return static_cast<std::int64_t>(samples);
}

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold,
                                               std::optional<TdtConfig> tdtConfig, std::optional<Language> language)
    : chunkSeconds(chunkSeconds),
      hypothesisChunkSeconds(hypothesisChunkSeconds),
      leftContextSeconds(leftContextSeconds),
      rightContextSeconds(rightContextSeconds),
      minContextForConfirmation(minContextForConfirmation),
      confirmationThreshold(confirmationThreshold),
      tdtConfig(std::move(tdtConfig)),
      language(language) {}

// The shorter hypothesis chunk is derived: a chunkDuration of 1.5 gives 0.75, while 11.0 gives
// 5.5, which is held at 1.0.
SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration)
    // std::fmin is IEEE minNum: a NaN product gives 1.0.
    : SlidingWindowAsrConfig(chunkDuration, std::fmin(chunkDuration * 0.5, 1.0), 2.0, 2.0, 10.0, confirmationThreshold,
                             std::nullopt, std::nullopt) {}

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig() {
  return {11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt, std::nullopt};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
  return {11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt};
}

// The arguments are in the opposite order to the two-value constructor. Both are doubles, so the
// compiler would not notice a swap.
SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
  return SlidingWindowAsrConfig(confirmationThreshold, chunkDuration);
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(TdtConfig config) const {
  SlidingWindowAsrConfig copy = *this;
  copy.tdtConfig = std::move(config);
  return copy;
}

// Passing nullopt clears the language override; it does not mean "leave unchanged".
SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> newLanguage) const {
  SlidingWindowAsrConfig copy = *this;
  copy.language = newLanguage;
  return copy;
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const noexcept {
  // With the default settings this is 32,000 + 176,000 + 32,000 = 240,000 samples, exactly the
  // model's limit, so lengthening one part means shortening another.
  return saturatingSum(saturatingSum(leftContextSamples(), chunkSamples()), rightContextSamples());
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
  ASRConfig config = ASRConfig::defaultConfig();
  config.tdtConfig = tdtConfig.value_or(TdtConfig::defaultConfig());
  return config;
}

void SlidingWindowAsrConfig::validate() const {
  // Seconds that are not finite or negative have no window size: the schedule would cut windows
  // from nonsense positions.
  requireFiniteNotNegative("chunkSeconds", chunkSeconds);
  requireFiniteNotNegative("leftContextSeconds", leftContextSeconds);
  requireFiniteNotNegative("rightContextSeconds", rightContextSeconds);
  // Computed only after the three checks above, so a negative part cannot hide an oversized one in
  // the sum.
  const std::int64_t window = windowSamples();
  // Strictly greater: a window of exactly 240,000 samples, as the defaults give, is accepted.
  if (window > slidingWindowMaxSamples) {
    throw SlidingWindowAsrError::invalidConfiguration(
        "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
        numberText(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(window) +
        " samples) exceeds the model's maximum input of " + numberText(15.0) + "s (" +
        std::to_string(slidingWindowMaxSamples) + " samples at 16 kHz)");
  }
  // A chunk of no sample never moves the schedule on: the same window would be decoded forever.
  if (chunkSamples() < 1) {
    // 0.00006 s, for example, is 0.96 of a sample and truncates to 0, although it is positive and
    // finite and passed the earlier checks.
    throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " + numberText(chunkSeconds) +
                                                      "s gives less than one sample at 16 kHz (at least " +
                                                      numberText(1.0 / 16000.0) + "s is needed)");
  }
}

}  // namespace vocastrand::asr::sliding
