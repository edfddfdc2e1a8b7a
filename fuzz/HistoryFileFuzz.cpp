// Fuzzes the app's reader of history.jsonl: decodeSpeechEntry, decodeHistory and HistoryFile::read
// with its window and its decoding of appended lines only. The first byte chooses where the rest is
// cut in two (a first content and what is appended to it later); the second byte, when its low
// three bits are set, puts a hole of zeros after the first part that makes the file longer than the
// read window, so that the window begins at a chosen byte of the first part (its other bits). Checked: every entry has a finite time, a date
// on the same side of 1970 and texts of valid UTF-16 (from valid UTF-8), and an id; decodeHistory
// is the lines decoded one by one, newest first; each read of the file gives exactly decodeHistory
// of the whole lines in its last historyReadLimit bytes (none when they are no UTF-8), after the
// first write, after the append and after a rewrite; an unchanged read says so only when nothing
// changed.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/Replies.hpp"
#include "fuzz/FuzzFile.hpp"

using corvane::app::decodeHistory;
using corvane::app::decodeSpeechEntry;
using corvane::app::historyReadLimit;
using corvane::app::HistoryFile;
using corvane::app::SpeechEntry;

namespace {

void checkEntry(const SpeechEntry& entry) {
  if (!std::isfinite(entry.at)) __builtin_trap();
  if (!entry.project.isValidUtf16() || !entry.text.isValidUtf16() || !entry.kind.isValidUtf16()) __builtin_trap();
  const auto since = entry.date().time_since_epoch().count();
  if ((entry.at > 0 && since < 0) || (entry.at < 0 && since > 0)) __builtin_trap();
  if (entry.id().isEmpty()) __builtin_trap();
}

// What a read of a file holding `content` must give: the whole lines of its last historyReadLimit
// bytes, decoded; none when those bytes are not UTF-8.
std::optional<QList<SpeechEntry>> expectedRead(std::string_view content) {
  std::string_view window = content;
  if (content.size() > historyReadLimit) {
    window = content.substr(content.size() - historyReadLimit);
    const std::size_t feed = window.find('\n');
    window = feed == std::string_view::npos ? std::string_view() : window.substr(feed + 1);
  }
  if (!corvane::app::isWellFormedUtf8(window)) return std::nullopt;
  return decodeHistory(window);
}

// Writes `bytes` at the end of the file, or as its whole content; `hole` zeros before them.
void writeHistory(const std::string& path, std::string_view bytes, std::size_t hole, bool append) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) __builtin_trap();
  if (hole > 0) {
    // A sparse hole: the file grows without the zeros being written.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::ftruncate(fd, end + static_cast<off_t>(hole)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) __builtin_trap();
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) __builtin_trap();
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void checkRead(HistoryFile& file, std::string_view content, std::optional<QList<SpeechEntry>>& previous) {
  bool changed = false;
  const auto entries = file.read(&changed);
  if (entries != expectedRead(content)) __builtin_trap();
  if (entries) {
    if (!changed && previous && *entries != *previous) __builtin_trap();
    previous = entries;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  const QList<SpeechEntry> decoded = decodeHistory(bytes);
  qsizetype index = decoded.size();
  for (const std::string_view line : corvane::app::splitLines(bytes)) {
    const auto entry = decodeSpeechEntry(line);
    if (!entry) continue;
    checkEntry(*entry);
    if (--index < 0 || decoded[index] != *entry) __builtin_trap();
  }
  if (index != 0) __builtin_trap();

  const std::size_t cut = bytes.size() * data[0] / 255;
  const std::string_view first = bytes.substr(0, cut);
  const std::string_view appended = bytes.substr(cut);
  // The window starts `data[1] / 8` bytes before the end of the first part, or at its start.
  const std::size_t hole = (data[1] & 7) == 7 ? historyReadLimit - std::min<std::size_t>(data[1] / 8, first.size()) : 0;

  const std::string path = (fuzzsupport::scratchFolder() / "history.jsonl").string();
  HistoryFile file(path);
  std::optional<QList<SpeechEntry>> previous;
  std::string content(first);
  content.append(hole, '\0');
  writeHistory(path, first, 0, false);
  if (hole > 0) writeHistory(path, {}, hole, true);
  checkRead(file, content, previous);

  content.append(appended);
  writeHistory(path, appended, 0, true);
  checkRead(file, content, previous);

  writeHistory(path, appended, 0, false);
  checkRead(file, appended, previous);
  return 0;
}
