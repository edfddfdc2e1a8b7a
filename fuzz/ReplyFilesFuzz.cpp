// Fuzzes the app's readers of one reply's files and of the files that name the last reading:
// ReplyFolder::reply and ::waiting (<key>.txt, .name, .app, .heard), readLastReading (lastsrc) and
// selectionReading (selection.txt). The input is a flag byte (bit 0: an .app file, bit 1: a .heard
// file written after the text, bits 2 and 3: the text's modification time as written, far in the
// future, far in the past or 1970 exactly, as far as the file system takes them) and then,
// separated by NUL bytes, the key, the text, the name, lastsrc and selection.txt. A key that
// cannot name a file becomes "k". Checked: a reply is read exactly when its text is UTF-8, with its
// key, its name as written (up to nameFileBytes) or "Claude", a gist of one line of at most
// gistLineBytes and a date on the same side of 1970 as its file's; it waits at a moment just after
// that date exactly when it was not heard (a .heard file not older than the text); the last reading
// names a reply of the folder (as reply() reads it) only when lastsrc's first line is a path in a
// folder named "replies", and its level is lastsrc's second line; a selection is read exactly when
// its text is UTF-8.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/Replies.hpp"
#include "fuzz/FuzzFile.hpp"

using namespace corvane::app;
using fuzzsupport::nextPiece;
using fuzzsupport::writeFile;

namespace {

bool fileName(std::string_view name) {
  return !name.empty() && name.size() <= 200 && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The modification time of the file at `path`, in nanoseconds since 1970 as far as they reach.
struct timespec modifiedAt(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) __builtin_trap();
  return info.st_mtim;
}

void checkGist(const QString& gist) {
  if (gist.contains(u'\n') || !gist.isValidUtf16() || gist.toUtf8().size() > static_cast<qsizetype>(gistLineBytes)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool app = data[0] & 1;
  const bool heard = data[0] & 2;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view keyPiece = nextPiece(rest);
  const std::string key = fileName(keyPiece) ? std::string(keyPiece) : std::string("k");
  const std::string_view text = nextPiece(rest);
  const std::string_view name = nextPiece(rest);
  const std::string_view lastsrc = nextPiece(rest);
  const std::string_view selection = rest;

  const std::filesystem::path state = fuzzsupport::scratchFolder() / "state";
  const std::filesystem::path replies = state / "replies";
  std::filesystem::remove_all(state);
  std::filesystem::create_directories(replies);
  writeFile(replies / (key + ".txt"), text);
  writeFile(replies / (key + ".name"), name);
  if (app) writeFile(replies / (key + ".app"), "");
  constexpr std::int64_t times[] = {0, 100'000'000'000'000'000, -100'000'000'000'000'000, 0};
  if (const int time = data[0] >> 2 & 3; time != 0) {
    const struct timespec set[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(times[time]), 0}};
    ::utimensat(AT_FDCWD, (replies / (key + ".txt")).c_str(), set, 0);
  }
  if (heard) writeFile(replies / (key + ".heard"), "");
  writeFile(state / "lastsrc", lastsrc);
  writeFile(state / "selection.txt", selection);

  const ReplyFolder folder(state.string());
  const auto reply = folder.reply(key);
  if (reply.has_value() != isWellFormedUtf8(text)) __builtin_trap();
  if (reply) {
    if (reply->key != QString::fromStdString(key)) __builtin_trap();
    const bool named = !name.empty() && name.size() <= nameFileBytes && isWellFormedUtf8(name) &&
                       !name.starts_with("\xEF\xBB\xBF");
    if (named && reply->name != fromUtf8(name)) __builtin_trap();
    if (reply->name.isEmpty() || !reply->name.isValidUtf16()) __builtin_trap();
    checkGist(reply->gist);
    if (reply->canJump != app) __builtin_trap();
    const struct timespec written = modifiedAt(replies / (key + ".txt"));
    const auto since = reply->date.time_since_epoch().count();
    if ((written.tv_sec > 0 && since <= 0) || (written.tv_sec < 0 && since >= 0)) __builtin_trap();
    bool wasHeard = false;
    if (heard) {
      const struct timespec at = modifiedAt(replies / (key + ".heard"));
      wasHeard = at.tv_sec > written.tv_sec || (at.tv_sec == written.tv_sec && at.tv_nsec >= written.tv_nsec);
    }
    const QList<Reply> waiting = folder.waiting(reply->date + std::chrono::seconds(1));
    if (waiting.size() != (wasHeard ? 0 : 1) || (!wasHeard && waiting.front() != *reply)) __builtin_trap();
  }

  const LastReading last = readLastReading(state.string(), folder);
  const auto lines = isWellFormedUtf8(lastsrc) ? splitLines(lastsrc) : std::vector<std::string_view>{};
  if (last.played) {
    const std::string_view first = lines.at(0);
    const std::size_t slash = first.rfind('/');
    if (slash == std::string_view::npos || !first.substr(0, slash).ends_with("replies")) __builtin_trap();
    if (last.played->key.contains(u'/') || folder.reply(last.played->key.toStdString()) != last.played) __builtin_trap();
  }
  if (last.level != (lines.size() >= 2 ? fromUtf8(lines[1]) : QString())) __builtin_trap();
  if (!last.at) __builtin_trap();

  const auto selected = selectionReading(state.string());
  if (selected.has_value() != isWellFormedUtf8(selection)) __builtin_trap();
  if (selected) {
    checkGist(selected->gist);
    if (selected->canJump || selected->key != QLatin1String(selectionKey)) __builtin_trap();
  }
  return 0;
}
