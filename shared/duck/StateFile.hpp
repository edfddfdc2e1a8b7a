#pragma once
// Reading one file of the shared state folder safely, for every program that polls it. The folder
// is written by other processes (and anyone who can write there may put anything at a file's
// name), so a reader takes only regular files, never waits for a writer (a FIFO) and never takes
// more than a bounded number of bytes (a device such as /dev/zero, a huge or sparse file).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::duck {

// The most a reader takes of one state file: the hook script keeps the texts it stores (replies,
// selections) within 16 MiB.
inline constexpr std::size_t stateFileLimit = std::size_t(16) << 20;

// The whole content of the regular file at `path` (symbolic links followed); none when it is
// missing, unreadable, not a regular file (a folder, a FIFO, a device, a socket) or larger than
// `limit` bytes. Opened non-blocking, so it returns at once whatever is at the path.
std::optional<std::string> readStateFile(const std::string& path, std::size_t limit = stateFileLimit);

// The end of a regular file: its last `limit` bytes at most.
struct FileTail {
  std::string bytes;
  std::uint64_t start = 0;  // the file offset of bytes[0]
};
// The same rules as readStateFile, but a larger file gives its last `limit` bytes.
std::optional<FileTail> readStateFileTail(const std::string& path, std::size_t limit);

}  // namespace corvane::duck
