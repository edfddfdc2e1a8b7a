#pragma once
// File helpers of the download layer: atomic replacement, reading small files, sizes.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vocastrand::models {

// Writes `contents` to a new file beside `destination` and renames it over `destination`, so the
// destination holds either the old or the new contents, never a mix. The new file is created
// with `mode` (less the process's umask) before anything is written to it. Throws
// std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view contents, mode_t mode = 0644);

// Moves `source` over `destination` with one rename in the destination's folder; a source on
// another file system is first copied beside the destination. Never removes the destination
// first. Throws std::filesystem::filesystem_error; on failure the destination is unchanged.
void replaceFileAtomically(const std::filesystem::path& source, const std::filesystem::path& destination);

// The whole file. Throws std::filesystem::filesystem_error (with the system's error) when it
// cannot be opened or read.
std::string readWholeFile(const std::filesystem::path& file);

// The whole file when it holds at most `maximumBytes`, none when it holds more (no more than
// `maximumBytes` + 1 bytes are read, so an endless file costs no more). Throws like readWholeFile.
std::optional<std::string> readWholeFileUpTo(const std::filesystem::path& file, std::size_t maximumBytes);

// The whole file, or none when it cannot be read.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& file);

// The first `count` bytes (fewer when the file is shorter), or none when it cannot be opened.
std::optional<std::string> readFilePrefix(const std::filesystem::path& file, std::size_t count);

// A name that is new in `folder` for a temporary file, starting with `prefix`.
std::filesystem::path uniqueSibling(const std::filesystem::path& folder, std::string_view prefix);

// A random UUID in its usual text form (upper-case hex, 8-4-4-4-12).
std::string randomUUID();

}  // namespace vocastrand::models
