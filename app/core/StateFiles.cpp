/*
 * Reads state files and describes them to code that must notice their changes. Content comes
 * through duck::readStateFile and is then checked for nesting or UTF-8 where a reader asks for it;
 * a failure gives an empty optional, without a reason. Times and stamps come from stat instead,
 * with seconds clamped before they are scaled so that the arithmetic stays in range. A StampSet
 * gathers stamps in the order they are added, and StampedAnswer compares two such sets to decide
 * whether a kept answer still holds.
 */
#include "app/core/StateFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <QStringDecoder>

#include "platform/core/JsonNesting.hpp"
#include "shared/duck/StateFile.hpp"

namespace corvane::app {

std::optional<std::string> readBytes(const std::string& path) { return duck::readStateFile(path); }

std::optional<std::string> readBytes(const std::string& path, std::size_t limit) {
  return duck::readStateFile(path, limit);
}

// Unlike readUtf8, this makes no UTF-8 check of its own.
std::optional<std::string> readJsonBytes(const std::string& path) {
  auto bytes = readBytes(path);
  if (!bytes || !platform::jsonNestsWithin(*bytes, stateJsonNesting)) return std::nullopt;
  return bytes;
}

bool isWellFormedUtf8(std::string_view bytes) {
  // Stateless makes a character cut off at the end an error instead of a state held for a next
  // call: a lone last byte C3 fails. ConvertInitialBom keeps a leading byte order mark as U+FEFF.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  // Decoding in one go is the cheapest complete check Qt offers; the text itself is dropped.
  const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // decode() works lazily, when its result is turned into a QString. The unused variable above is
  // therefore needed: without that conversion no error would be recorded yet.
  return !decoder.hasError();
}

std::optional<std::string> readUtf8(const std::string& path) {
  auto bytes = readBytes(path);
  if (!bytes || !isWellFormedUtf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<QString> readText(const std::string& path) { return readText(path, duck::stateFileLimit); }

std::optional<QString> readText(const std::string& path, std::size_t limit) {
  auto bytes = duck::readStateFile(path, limit);
  if (!bytes) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// A symbolic link whose target is gone counts as absent, and so does a path that stat cannot
// reach.
bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool holdsKey(const std::string& path) {
  const auto bytes = readBytes(path);
  if (!bytes) return false;
  std::string line;
  for (const char c : *bytes) {
    // The limit counts the bytes kept, not the NULs dropped. A longer line is judged by its first
    // keyLimit bytes.
    if (c == '\n' || line.size() == keyLimit) break;
    if (c != '\0') line += c;
  }
  // A key saved with a CRLF line end: the CR is no part of it.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The script reads bytes (LC_ALL=C): every byte up to the space is a blank or a control.
  return !line.empty() && std::none_of(line.begin(), line.end(), [](char c) {
    // Where char is signed, a byte such as C3 would be negative and pass for a control character
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

Date boundedDate(double secondsSinceEpoch) {
  // NaN has to be caught first, as clamp would hand it on and its conversion to an integer is
  // undefined. Infinities end at the bounds; 1e12 seconds are 1e18 microseconds, which fit in 64
  // bits.
  const double seconds = std::isnan(secondsSinceEpoch) ? 0.0 : std::clamp(secondsSinceEpoch, -dateLimitSeconds, dateLimitSeconds);
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

std::optional<Date> modified(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and microseconds apart: the nanoseconds of a time past 2262 overflow a 64-bit count.
  constexpr auto limit = static_cast<long long>(dateLimitSeconds);
  const long long seconds = std::clamp<long long>(info.st_mtim.tv_sec, -limit, limit);
  // The nanoseconds count forward even before 1970: -1 s with 500,000,000 ns is half a second
  // before it.
  return Date(std::chrono::seconds(seconds) + std::chrono::microseconds(info.st_mtim.tv_nsec / 1000));
}

namespace {

// Nanoseconds since 1970, the seconds held to what the count can take.
long long nanosecondsOf(const struct timespec& time) {
  // One second is held back to leave room for tv_nsec: 9,223,372,035 s plus 999,999,999 ns still
  // fits, while one second more could overflow.
  constexpr long long mostSeconds = std::numeric_limits<long long>::max() / 1'000'000'000LL - 1;
  return std::clamp<long long>(time.tv_sec, -mostSeconds, mostSeconds) * 1'000'000'000LL + time.tv_nsec;
}

FileStamp stampOf(const struct stat& info) {
  return FileStamp{info.st_dev, info.st_ino, static_cast<long long>(info.st_size), nanosecondsOf(info.st_mtim),
                   nanosecondsOf(info.st_ctim)};
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return stampOf(info);
}

bool stampSettled(const FileStamp& stamp, std::chrono::system_clock::time_point takenAt) {
  const long long taken = std::chrono::duration_cast<std::chrono::nanoseconds>(takenAt.time_since_epoch()).count();
  // The later of the two times decides. With a last change at 10.0 s, a stamp taken at 10.8 s is
  // not settled and one taken at 11.5 s is. A file time in the future gives a negative difference
  // and is not settled either.
  return taken - std::max(stamp.modifiedNs, stamp.changedNs) > 1'000'000'000LL;
}

void StampSet::add(const std::string& path, std::optional<FileStamp> stamp) {
  // takenAt_ is the moment the set was made, not that of this stat, so a file changed since then
  // is unsettled too. One such stamp marks the whole set for good; an absent item does not.
  if (stamp && !stampSettled(*stamp, takenAt_)) settled_ = false;
  stamps_.emplace_back(path, stamp);
}

void StampSet::addFile(const std::string& path) { add(path, fileStamp(path)); }

void StampSet::addFolder(const std::string& path) {
  // The folder's own stamp is added even if it cannot be opened, so its absence or return still
  // shows.
  addFile(path);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return;
  std::vector<std::pair<std::string, std::optional<FileStamp>>> items;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // Links followed, as the readers follow them.
    const bool found = ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0;
    // An item that vanished after it was listed, or a dangling link, stays in the set without a
    // stamp. The name is copied because the next readdir may overwrite the entry.
    items.emplace_back(path + "/" + std::string(name), found ? std::optional<FileStamp>(stampOf(info)) : std::nullopt);
  }
  ::closedir(dir);
  // A listing's order may change without any change of its items.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, stamp] : items) add(name, stamp);
}

std::string_view utf8Prefix(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  // text[end] is the first byte left out, and it exists because the text is longer than `most`.
  // For the bytes 61 C3 A9 and a limit of 2 it is A9, so the cut moves back to 1 and only "a"
  // remains.
  std::size_t end = most;
  // Back to the start of the character the cut would split (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The lines are views into the caller's text, which must outlive them. "a\n\nb\n" gives "a" and
// "b"; a CR stays part of its line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) lines.push_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Gives bare names, hidden ones included, without the folder's path. An empty result does not tell
// an empty folder from one that could not be opened.
std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace corvane::app
