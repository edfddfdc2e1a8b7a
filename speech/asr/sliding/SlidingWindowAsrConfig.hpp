#pragma once
// The settings of live sliding-window transcription: the window geometry (left context, centre
// chunk, right context), the confirmation rule, and optional decoder and language overrides, with
// the two presets, the derived window size and transducer settings, and validation.
//
// Seconds become samples at the fixed rate of 16,000 per second, truncated toward zero. A value
// whose product does not fit a 64-bit integer saturates there (validation refuses it anyway).
#include <cstdint>
#include <optional>
#include <string>

#include "speech/asr/ASRConfig.hpp"
#include "speech/asr/TdtConfig.hpp"
#include "speech/foundation/TokenLanguageFilter.hpp"

namespace vocastrand::asr::sliding {

inline constexpr std::int64_t slidingWindowSampleRate = 16000;
// The model's longest input: 15 s at 16 kHz.
inline constexpr std::int64_t slidingWindowMaxSamples = 240000;

// `seconds` × 16,000 truncated toward zero; saturated at the 64-bit limits; 0 for NaN.
std::int64_t samplesOfSeconds(double seconds) noexcept;

struct SlidingWindowAsrConfig {
  double chunkSeconds = 11.0;
  // Stored and copied; neither the schedule nor confirmation reads it.
  double hypothesisChunkSeconds = 2.0;
  double leftContextSeconds = 2.0;
  double rightContextSeconds = 2.0;
  // Seconds of audio received in total below which no window text is confirmed.
  double minContextForConfirmation = 10.0;
  // Lowest window confidence (0 to 1) at which a window's text is confirmed.
  double confirmationThreshold = 0.85;
  std::optional<TdtConfig> tdtConfig;
  std::optional<Language> language;

  SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                         double rightContextSeconds, double minContextForConfirmation, double confirmationThreshold,
                         std::optional<TdtConfig> tdtConfig, std::optional<Language> language);
  // chunkDuration as the centre; hypothesisChunkSeconds the smaller of chunkDuration × 0.5 and 1.0
  // (1.0 when the product is NaN); contexts 2.0; minimum context 10.0.
  SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);

  // chunk 11.0, hypothesis 2.0, contexts 2.0, minimum context 10.0, threshold 0.85.
  static SlidingWindowAsrConfig defaultConfig();
  // As defaultConfig with hypothesis 1.0 and threshold 0.8.
  static SlidingWindowAsrConfig streaming();
  static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

  SlidingWindowAsrConfig applying(TdtConfig config) const;
  SlidingWindowAsrConfig applying(std::optional<Language> language) const;

  std::int64_t chunkSamples() const noexcept { return samplesOfSeconds(chunkSeconds); }
  std::int64_t leftContextSamples() const noexcept { return samplesOfSeconds(leftContextSeconds); }
  std::int64_t rightContextSamples() const noexcept { return samplesOfSeconds(rightContextSeconds); }
  // Left context + chunk + right context in samples, each truncated first (saturating).
  std::int64_t windowSamples() const noexcept;
  // ASRConfig::defaultConfig() with this configuration's tdtConfig, when present.
  ASRConfig asrConfig() const;

  // Throws SlidingWindowAsrError::invalidConfiguration when a window would exceed 240,000 samples;
  // also when the chunk, left or right seconds are not finite or negative, or the chunk gives less
  // than one sample (the schedule could not advance).
  void validate() const;

  bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace vocastrand::asr::sliding
