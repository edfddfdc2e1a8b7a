/*
 * Tests one setting against its range and, on failure, words the refusal; the bounds text is put
 * together in the same switch as the test, so message and rule stay in step.
 */
#include "speech/tts/common/SamplingSettings.hpp"

#include <charconv>
#include <cmath>

#include "speech/foundation/NumberText.hpp"

namespace vocastrand::tts {

namespace {

// A bound as a person writes it: "0", "1", "0.5".
std::string boundText(float bound) {
  char buffer[64];
  // Gives the shortest text that reads back as the same float; it is not null-terminated, hence
  // the end pointer below.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, bound);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<std::string> samplingSettingProblem(std::string_view name, float value, const SettingRange& range) {
  using Kind = SettingRange::Kind;
  std::string bounds;
  bool inRange = true;
  switch (range.kind) {
    case Kind::anyFinite:
      break;
    case Kind::atLeast:
      inRange = value >= range.low;
      bounds = " of at least " + boundText(range.low);
      break;
    case Kind::above:
      inRange = value > range.low;
      bounds = " greater than " + boundText(range.low);
      break;
    case Kind::between:
      inRange = value >= range.low && value <= range.high;
      bounds = " from " + boundText(range.low) + " to " + boundText(range.high);
      break;
  }
  // Both tests are needed: infinity satisfies atLeast and above, and NaN passes anyFinite, where
  // nothing is compared.
  if (std::isfinite(value) && inRange) return std::nullopt;
  return std::string(name) + " must be a finite number" + bounds + ", got " + numberText(value);
}

}  // namespace vocastrand::tts
