/*
 * Guards audio conversion by turning the duration limit into a sample count at a given rate, and
 * by scanning decoded blocks for non-finite samples, throwing an error that names the file.
 */
#include "speech/foundation/AudioFileBounds.hpp"

#include <cmath>
#include <string>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::AudioFileBounds {

// At 16,000 Hz the limit is 14,400 * 16,000 = 230,400,000 samples; a fractional product is rounded
// down.
std::int64_t maximumSamples(double rate) { return static_cast<std::int64_t>(std::floor(maximumSeconds * rate)); }

void requireWithinLimit(double samples, double rate, const std::filesystem::path& file) {
  // A count exactly at the limit passes, while a NaN count fails the comparison and is refused.
  if (samples <= static_cast<double>(maximumSamples(rate))) return;
  throw platform::DomainError(domain, tooLongCode,
                              "The audio of " + file.string() + " lasts longer than " +
                                  std::to_string(static_cast<int>(maximumSeconds / 3600)) +
                                  " hours, the longest a file may be (" + fixedDecimals(samples / rate / 3600.0, 1) +
                                  " hours at " + numberText(rate) + " Hz)");
}

void requireFinite(std::span<const float> block, std::int64_t firstFrame, const std::filesystem::path& file) {
  // One pass with no early exit vectorises; the position is looked for only on a finding.
  bool finite = true;
  for (const float sample : block) finite &= std::isfinite(sample);
  if (finite) return;
  // This search needs no bound, because the pass above has proved that a non-finite sample exists.
  std::size_t index = 0;
  while (std::isfinite(block[index])) ++index;
  throw platform::DomainError(domain, notFiniteCode,
                              "The audio of " + file.string() + " holds a sample that is not a finite number (" +
                                  numberText(block[index]) + " at frame " +
                                  std::to_string(firstFrame + static_cast<std::int64_t>(index)) + ")");
}

}  // namespace vocastrand::AudioFileBounds
