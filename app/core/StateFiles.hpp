#pragma once
// Reading the files of the shared state folder the way every reader of it does: a file that is
// missing, unreadable or not valid UTF-8 counts as missing; lines are split at line feeds with
// empty lines dropped; modification times come from the file system with their full precision.

#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

// A moment in time to the microsecond (finer than file systems report changes between two writes
// of one program, and wide enough for the distant past).
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The whole file as bytes; none when it is missing, cannot be read, is no regular file (a FIFO,
// a device) or is larger than the state files' limit (duck::readStateFile).
std::optional<std::string> readBytes(const std::string& path);
// The whole file as strictly valid UTF-8 bytes; none when missing, unreadable or invalid.
std::optional<std::string> readUtf8(const std::string& path);
// The same, decoded.
std::optional<QString> readText(const std::string& path);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isWellFormedUtf8(std::string_view bytes);

// Whether anything exists at the path (symbolic links followed, as the file manager does).
bool fileExists(const std::string& path);

// The modification time the file system reports for the item at the path; none when it does not
// exist or its attributes cannot be read.
std::optional<Date> modified(const std::string& path);

// Splits at line feeds and drops empty lines; nothing else is trimmed.
std::vector<std::string_view> splitLines(std::string_view text);

// The names in a folder, in the order the listing gives; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string& path);

// QString from UTF-8 bytes that are already known to be valid.
inline QString fromUtf8(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace corvane::app
