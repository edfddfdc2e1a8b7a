#pragma once
// The check a speech engine makes of its sampling settings before any work: a value that is not
// a finite number, or lies outside what its sampler can use, is refused with a clear error
// instead of giving noise or running the generation loop to its step limit.
#include <optional>
#include <string>
#include <string_view>

namespace vocastrand::tts {

// The values a setting may take besides being finite.
struct SettingRange {
  enum class Kind { anyFinite, atLeast, above, between };
  Kind kind = Kind::anyFinite;
  float low = 0;
  float high = 0;

  static SettingRange atLeast(float low) { return {Kind::atLeast, low, 0}; }
  static SettingRange above(float low) { return {Kind::above, low, 0}; }
  static SettingRange between(float low, float high) { return {Kind::between, low, high}; }
};

// "<name> must be a finite number[ of at least a| greater than a| from a to b], got <value>" when
// `value` is not finite or lies outside `range`; nothing when it is usable.
std::optional<std::string> samplingSettingProblem(std::string_view name, float value, const SettingRange& range = {});

}  // namespace vocastrand::tts
