/*
 * Turns environment variables into the recognizer's tuning switches. Five values are parsed
 * together on first use, kept under a mutex and served by the small accessors until
 * resetEnvironmentSwitches drops them. The other switches query the environment on each call. The
 * parse functions work only on the text they are given and fall back to a default.
 */
#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/dsp/VectorMath.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::streaming::NemotronMultilingualEnvironment {

namespace {

struct Switches {
  float vadRmsThreshold;
  std::int64_t vadHangoverChunks;
  bool biasLogEnabled;
  bool blankRescueEnabled;
  float rescueRmsThreshold;
};

std::mutex switchesMutex;
// Empty until the first switches() call; later environment changes go unseen until a reset.
// Guarded by switchesMutex.
std::optional<Switches> cachedSwitches;

// Keeps an unset variable (nullopt) apart from one set to empty text, which some parsers treat
// differently.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

Switches switches() {
  // Held through parsing and the returned copy, so concurrent first callers parse once and a reset
  // cannot intervene.
  std::lock_guard lock(switchesMutex);
  if (!cachedSwitches) {
    cachedSwitches = Switches{parseVadRmsThreshold(environment("VOCASTRAND_VAD_RMS_THRESHOLD")),
                              parseVadHangoverChunks(environment("VOCASTRAND_VAD_HANGOVER_CHUNKS")),
                              parseBiasLog(environment("VOCASTRAND_BIAS_LOG")),
                              parseBlankRescueEnabled(environment("VOCASTRAND_DISABLE_BLANK_RESCUE")),
                              parseRescueRmsThreshold(environment("VOCASTRAND_RESCUE_RMS_THRESHOLD"))};
  }
  return *cachedSwitches;
}

}  // namespace

float vadRmsThreshold() { return switches().vadRmsThreshold; }
std::int64_t vadHangoverChunks() { return switches().vadHangoverChunks; }
bool biasLogEnabled() { return switches().biasLogEnabled; }
bool blankRescueEnabled() { return switches().blankRescueEnabled; }
float rescueRmsThreshold() { return switches().rescueRmsThreshold; }
// Takes one copy so both fields come from the same parse. A threshold of zero or less turns rescue
// off even when the flag is on.
bool blankRescueActive() {
  const auto current = switches();
  return current.blankRescueEnabled && current.rescueRmsThreshold > 0;
}

// Only presence counts: a value of "0" also disables.
bool tokenPreallocDisabled() { return std::getenv("VOCASTRAND_DISABLE_TOKEN_PREALLOC") != nullptr; }

bool tripleStageDisabled() { return std::getenv("VOCASTRAND_DISABLE_TRIPLE_STAGE") != nullptr; }

// A threshold of 0 turns the gate off, so even empty input is not quiet. With the gate on, empty
// input is quiet, and a level equal to the threshold is not.
bool quietUnderGate(std::span<const float> samples) {
  const float threshold = vadRmsThreshold();
  if (threshold <= 0) return false;
  return samples.empty() || platform::dsp::rootMeanSquare(samples.data(), samples.size()) < threshold;
}

void resetEnvironmentSwitches() {
  std::lock_guard lock(switchesMutex);
  cachedSwitches.reset();
}

// Accepts only values strictly between 0 and 1: "0.01" is kept, while "1.5" or unreadable text
// gives 0.
float parseVadRmsThreshold(const std::optional<std::string>& value) {
  if (!value) return 0;
  const auto number = StringUtils::parseFloat(*value);
  return number && *number > 0 && *number < 1 ? *number : 0;
}

std::int64_t parseVadHangoverChunks(const std::optional<std::string>& value) {
  if (!value) return 2;
  const auto number = StringUtils::parseDecimalInteger(*value);
  return number && *number >= 1 ? *number : 2;
}

// Other text, even "no", turns the log on.
bool parseBiasLog(const std::optional<std::string>& value) {
  return value && !value->empty() && *value != "0" && text::lowercased(*value) != "false";
}

// The variable disables, so a negative word keeps rescue enabled, while "1" or empty text turns it
// off.
bool parseBlankRescueEnabled(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string lower = text::lowercased(*value);
  return lower == "0" || lower == "false" || lower == "no";
}

// No range check: "0" passes through and makes blankRescueActive false.
float parseRescueRmsThreshold(const std::optional<std::string>& value) {
  constexpr float defaultThreshold = 0.0025F;
  if (!value) return defaultThreshold;
  return StringUtils::parseFloat(*value).value_or(defaultThreshold);
}

std::optional<std::string> smartSpeculativeValue() {
  const char* raw = std::getenv("VOCASTRAND_ENABLE_SMART_SPECULATIVE");
  if (raw == nullptr) return std::nullopt;
  return std::string(raw);
}

// True only for an explicit negative word; unset or empty text gives false.
bool parseSmartSpeculativeDisabled(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string lower = text::lowercased(*value);
  return lower == "0" || lower == "false" || lower == "no";
}

}  // namespace vocastrand::asr::streaming::NemotronMultilingualEnvironment
