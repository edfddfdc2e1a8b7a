#pragma once
// The position file: the decimal text of one integer, no newline, replaced whole on every write
// (a temporary file beside it renamed over it), so a reader never sees a partial number.

#include <cstdint>
#include <filesystem>

namespace corvane::player {

// True when `path` names nothing or a regular file, the only things the position file may
// replace; a device, folder, pipe or link there is left alone (checked before playing).
bool positionFileReplaceable(const std::filesystem::path& path);

// False when the write failed (the old file, if any, is left as it was).
bool writePositionFile(const std::filesystem::path& path, std::int64_t value);

}  // namespace corvane::player
