#pragma once
// What an audio file may cost when it is converted for a model: the converted audio may last at
// most `maximumSeconds` (four hours, whatever the file's own rate: a file at a tiny rate cannot turn
// a few bytes into gigabytes of samples), and every sample must be a finite number (NaN or an
// infinity would run through every model's arithmetic). The checks throw platform::DomainError in
// the domain `domain`, whose description names the file and the limit; callers wrap it in their
// family's conversion error.
#include <cstdint>
#include <filesystem>
#include <span>

namespace vocastrand::AudioFileBounds {

inline constexpr const char* domain = "AudioFileBounds";
inline constexpr long tooLongCode = 1;
inline constexpr long notFiniteCode = 2;
inline constexpr double maximumSeconds = 4 * 3600.0;

// The most samples a file's audio may give at `rate`.
std::int64_t maximumSamples(double rate);

// Refuses `file` when `samples` at `rate` pass maximumSamples(rate).
void requireWithinLimit(double samples, double rate, const std::filesystem::path& file);

// Refuses `file` when a sample of `block` (frames from `firstFrame` on) is NaN or infinite.
void requireFinite(std::span<const float> block, std::int64_t firstFrame, const std::filesystem::path& file);

}  // namespace vocastrand::AudioFileBounds
