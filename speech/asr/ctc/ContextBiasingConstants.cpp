/*
 * Supplies tuning values for vocabulary biasing: a configuration picked by vocabulary size, and
 * defaults that environment variables can replace. The environment is read on the first request
 * for one of those defaults, and the result is cached behind a mutex. Later changes to the
 * variables go unnoticed until the cache is reset, after which the next request reads them all
 * again.
 */
#include "speech/asr/ctc/ContextBiasingConstants.hpp"

#include <cstdlib>
#include <mutex>

#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::ctc::ContextBiasingConstants {

namespace {

struct Overrides {
  std::int64_t taperPivot = 1;
  float taperExponent = 2.0F;
  float rescueMinSimilarity = 0.0F;
  float rescueMultiWordMinSimilarity = 0.0F;
  bool rescueEnabled = true;
};

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An unset variable and one that fails to parse both give the fallback, so a bad value for one
// setting leaves the others unaffected.
template <class T, class Parse>
T read(const char* name, T fallback, Parse parse) {
  const auto value = environmentValue(name);
  if (!value) return fallback;
  return parse(*value).value_or(fallback);
}

Overrides readOverrides() {
  Overrides o;
  o.taperPivot = read("VOCAS_CBW_TAPER_PIVOT", o.taperPivot, parseEnvInt);
  o.taperExponent = read("VOCAS_CBW_TAPER_EXP", o.taperExponent, parseEnvFloat);
  o.rescueMinSimilarity = read("VOCAS_SPOTTER_MIN_SIM", o.rescueMinSimilarity, parseEnvFloat);
  o.rescueMultiWordMinSimilarity = read("VOCAS_SPOTTER_MIN_SIM_MULTI", o.rescueMultiWordMinSimilarity, parseEnvFloat);
  o.rescueEnabled = read("VOCAS_SPOTTER_RESCUE", o.rescueEnabled, parseEnvBool);
  return o;
}

std::mutex overridesMutex;
std::optional<Overrides> cachedOverrides;

// Returns a copy made under the lock, so a reset on another thread cannot pull the values away
// from a caller. Two accessor calls on either side of a reset may see different sets.
Overrides overrides() {
  std::lock_guard lock(overridesMutex);
  if (!cachedOverrides) cachedOverrides = readOverrides();
  return *cachedOverrides;
}

}  // namespace

VocabSizeConfig rescorerConfig(std::int64_t vocabSize) {
  // Both comparisons are strict: a size equal to a threshold falls through to the next case.
  if (vocabSize > extraLargeVocabThreshold) return {0.6F, 4.5F};
  if (vocabSize > largeVocabThreshold) return {0.55F, 4.5F};
  return {0.5F, 4.5F};
}

std::int64_t defaultShortTermCbwTaperPivot() { return overrides().taperPivot; }
float defaultShortTermCbwTaperExponent() { return overrides().taperExponent; }
float defaultSpotterRescueMinSimilarity() { return overrides().rescueMinSimilarity; }
float defaultSpotterRescueMultiWordMinSimilarity() { return overrides().rescueMultiWordMinSimilarity; }
bool defaultSpotterRescueEnabled() { return overrides().rescueEnabled; }

void resetEnvironmentOverrides() {
  std::lock_guard lock(overridesMutex);
  cachedOverrides.reset();
}

std::optional<std::int64_t> parseEnvInt(const std::string& value) { return StringUtils::parseDecimalInteger(value); }

std::optional<float> parseEnvFloat(const std::string& value) { return StringUtils::parseFloat(value); }

// Unrecognized text gives nothing rather than false: setting the rescue switch to "maybe" leaves
// it at its default, true.
std::optional<bool> parseEnvBool(const std::string& value) {
  const std::string lowered = text::lowercased(value);
  if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
  if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
  return std::nullopt;
}

}  // namespace vocastrand::asr::ctc::ContextBiasingConstants
