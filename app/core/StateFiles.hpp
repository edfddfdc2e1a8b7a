#pragma once
// Reading the files of the shared state folder the way every reader of it does: a file that is
// missing, unreadable or not valid UTF-8 counts as missing; lines are split at line feeds with
// empty lines dropped; modification times come from the file system with their full precision.

#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::app {

// A moment in time to the microsecond (finer than file systems report changes between two writes
// of one program, and wide enough for the distant past).
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
// The farthest from 1970 a time read from the state folder is taken (about 31,700 years either
// way): a time beyond it (a number in a file, a file time set by hand) is taken as that bound, so
// that its Date and the Date's distance from any other stay within a Date's 64-bit count.
inline constexpr double dateLimitSeconds = 1e12;
// Seconds since 1970 as a Date, within dateLimitSeconds of 1970 (NaN counts as 1970).
Date boundedDate(double secondsSinceEpoch);

// The whole file as bytes; none when it is missing, cannot be read, is no regular file (a FIFO,
// a device) or is larger than the state files' limit (duck::readStateFile).
std::optional<std::string> readBytes(const std::string& path);
// The same for a file of at most `limit` bytes; a larger one counts as unreadable.
std::optional<std::string> readBytes(const std::string& path, std::size_t limit);
// The deepest the JSON of a state file may nest (arrays and objects within one another): none of
// them nests more than a few deep, and a document parser builds every level it reads (8 MiB of
// "[" took one over 600 MB and seconds).
inline constexpr std::size_t stateJsonNesting = 64;
// The whole file as bytes, for a JSON reader: as readBytes, and none when the text nests deeper
// than stateJsonNesting (see platform/core/JsonNesting.hpp), so that it is never parsed.
std::optional<std::string> readJsonBytes(const std::string& path);
// The whole file as strictly valid UTF-8 bytes; none when missing, unreadable or invalid.
std::optional<std::string> readUtf8(const std::string& path);
// The same, decoded.
std::optional<QString> readText(const std::string& path);
// The same for a file of at most `limit` bytes; a larger one counts as unreadable.
std::optional<QString> readText(const std::string& path, std::size_t limit);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isWellFormedUtf8(std::string_view bytes);

// Whether anything exists at the path (symbolic links followed, as the file manager does).
bool fileExists(const std::string& path);
// The most of a key file's line the hook script reads as the key (its KEY_LIMIT).
inline constexpr std::size_t keyLimit = 4096;
// The largest `speaking` (a reply key) and `thinking` (a word) the app reads, every 0.25 s: the
// hook script itself reads `speaking` only up to this size. A larger file counts as unreadable.
inline constexpr std::size_t wordFileBytes = 4096;
// Whether the key file at `path` holds a key as the hook script's read_key takes one: the file's
// first line (its NUL bytes dropped, as bash drops them; keyLimit bytes at most; one CR at its end
// taken off, for a key saved with a CRLF line end) is not empty and holds no blank or control
// character. A file of blanks and line ends holds none.
bool holdsKey(const std::string& path);

// The modification time the file system reports for the item at the path, within dateLimitSeconds
// of 1970; none when it does not exist or its attributes cannot be read.
std::optional<Date> modified(const std::string& path);

// What the file system says of an item: the same file (device and inode), size and change times.
// Equal stamps taken at two moments mean the item was neither replaced nor written in between,
// provided the first one was settled (see stampSettled). A time is counted in nanoseconds up to
// the 64-bit count's end (the year 2262); one set by hand beyond it counts as that end (a write
// still shows in the change time, which the system sets to the present).
struct FileStamp {
  unsigned long long device = 0, inode = 0;
  long long size = -1, modifiedNs = 0, changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the item at the path (symbolic links followed); none when nothing is there.
std::optional<FileStamp> fileStamp(const std::string& path);
// File times are coarse (a clock tick, a second on some file systems): a stamp taken within a
// second of the item's last change could equal the stamp after a rewrite of the same size in the
// same tick, so it is trusted only when that change lay further back when it was taken.
bool stampSettled(const FileStamp& stamp, std::chrono::system_clock::time_point takenAt);

// The stamps of a set of items taken at one moment: single paths (their absence counts too) and
// folders with every item in them. Two sets are equal when nothing among those items was
// created, removed, replaced or written in between.
class StampSet {
 public:
  // Takes the stamp of the item at `path` now.
  void addFile(const std::string& path);
  // Takes the stamps of the folder and of each item in it (not of items in its subfolders).
  void addFolder(const std::string& path);
  // Whether every stamp was settled when it was taken.
  bool settled() const { return settled_; }
  bool operator==(const StampSet& other) const { return stamps_ == other.stamps_; }

 private:
  void add(const std::string& path, std::optional<FileStamp> stamp);
  std::vector<std::pair<std::string, std::optional<FileStamp>>> stamps_;
  std::chrono::system_clock::time_point takenAt_ = std::chrono::system_clock::now();
  bool settled_ = true;
};

// An answer worked out from files and kept between calls while the items it rests on stay as they
// were: get() returns the kept answer while it was worked out for the same key and the stamps of
// those items, settled when taken, read the same now; otherwise it works it out again with `work`,
// which names the items (paths, their absence counting too) in `watched`. The stamps are taken
// as of the moment before the work: a change meanwhile shows at the next call.
template <typename Answer>
class StampedAnswer {
 public:
  // `work`: Answer(std::vector<std::string>& watched).
  template <typename Work>
  const Answer& get(const std::string& key, Work&& work) {
    if (kept_ && kept_->key == key && kept_->stamps.settled()) {
      StampSet now;
      for (const std::string& path : kept_->watched) now.addFile(path);
      if (now == kept_->stamps) return kept_->answer;
    }
    Kept fresh;
    fresh.key = key;
    fresh.answer = work(fresh.watched);
    for (const std::string& path : fresh.watched) fresh.stamps.addFile(path);
    kept_ = std::move(fresh);
    return kept_->answer;
  }

 private:
  struct Kept {
    StampSet stamps;  // first: its moment is the kept answer's start
    std::string key;
    std::vector<std::string> watched;
    Answer answer{};
  };
  std::optional<Kept> kept_;
};

// The longest start of well-formed UTF-8 `text` that is at most `most` bytes long and ends where a
// character ends.
std::string_view utf8Prefix(std::string_view text, std::size_t most);

// Splits at line feeds and drops empty lines; nothing else is trimmed.
std::vector<std::string_view> splitLines(std::string_view text);

// The names in a folder, in the order the listing gives; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string& path);

// QString from UTF-8 bytes that are already known to be valid.
inline QString fromUtf8(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace corvane::app
