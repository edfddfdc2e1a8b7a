#pragma once
// The two lists the app shows: finished agent replies that wait to be heard (from the `replies`
// folder) and the history of what was spoken (`history.jsonl`), plus the last reading (`lastsrc`).

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/StateFiles.hpp"

namespace corvane::app {

// One finished agent reply; its identity is its key.
struct Reply {
  QString key;
  QString name;  // the project's display name, "Claude" when none is known
  Date date;     // modification time of the reply's ".txt"
  QString gist;  // first non-blank line without Markdown marks
  bool canJump = false;  // the ".app" file exists
  const QString& id() const { return key; }
  bool operator==(const Reply&) const = default;
};

// One line of history.jsonl.
struct SpeechEntry {
  double at = 0;  // seconds since 1970-01-01 00:00 UTC
  QString project;
  QString text;
  // What was read when it was no agent's reply ("selection": the user's selected text); empty for
  // an agent's reply, which is what a line without a "kind" records.
  QString kind;
  // "<at>-<project>-<first 24 characters of text>", `at` in its shortest round-trip form.
  QString id() const;
  // `at` as a Date; a time further from 1970 than dateLimitSeconds is taken as that bound.
  Date date() const;
  // Whether an agent's reply was read: what the heard counts count.
  bool isReply() const { return kind.isEmpty(); }
  bool operator==(const SpeechEntry&) const = default;
};

// Replies 43,200 seconds old or older no longer wait.
inline constexpr std::chrono::seconds replyWaitLimit{43'200};

// The shortest decimal text that reads back as `value`; a whole number keeps ".0", and very large
// or very small magnitudes use an exponent ("1e+16", "1e-05").
QString shortestDecimal(double value);

// The most of a reply's first non-blank line its gist keeps, in bytes (cut before a character that
// would pass it): the panel shows two lines of it, and a reply of one long line (up to the 16 MiB
// the hook script keeps) must not be held whole in every list line.
inline constexpr std::size_t gistLineBytes = 4096;
// The largest ".name" file read as a name: a project's name is a folder's name (255 bytes at most);
// a larger file counts as unreadable (so the name is "Claude"), never read whole for a list line.
inline constexpr std::size_t nameFileBytes = 4096;

// The first line that is not blank, its first gistLineBytes bytes at most, without its bold marks,
// backticks and leading heading, list or quote mark. Only the text up to that line is looked at.
QString gistOf(std::string_view text);

// The files of the `replies` folder of one state folder.
class ReplyFolder {
 public:
  explicit ReplyFolder(std::string stateDir);

  // The record of one reply, or none when its ".txt" cannot be read as text or has no time.
  std::optional<Reply> reply(std::string_view key) const;
  // The name of the reply under `key`, as it is shown: its ".name" file unchanged, or "Claude" when
  // that is missing, unreadable, empty or larger than nameFileBytes. A key that names no file of the folder (a path, say) has
  // no name file: it reads nothing elsewhere.
  QString name(std::string_view key) const;
  // Replies younger than the wait limit at `now` and not heard since written, newest first
  // (equal times keep the folder's listing order).
  QList<Reply> waiting(Date now) const;

 private:
  std::string base(std::string_view key) const;
  std::string folder_;
};

// What `lastsrc` says about the last reading.
struct LastReading {
  std::optional<Reply> played;
  QString level;
  std::optional<Date> at;
};
LastReading readLastReading(const std::string& stateDir, const ReplyFolder& replies);

// The key under which the user's selected text (`read-text`, the read-selection service) is read.
inline constexpr std::string_view selectionKey = "selection";
// The selected text being read, as the played card shows it: selection.txt as a record with the
// selection key, the name "Selected text", its first line as the gist and no tab to go to; none
// when the file cannot be read.
std::optional<Reply> selectionReading(const std::string& stateDir);

// One history line decoded; none unless it is an object, nested at most stateJsonNesting deep,
// with a number "at" and texts "project" and "text". A "kind" that is a text is kept; one of
// another type is ignored.
std::optional<SpeechEntry> decodeSpeechEntry(std::string_view line);
// Every decodable line, newest (last line) first.
QList<SpeechEntry> decodeHistory(std::string_view text);

// The most of history.jsonl a reader takes, from its end: the hook script keeps the file to its
// last few thousand lines, and the panel shows far fewer entries.
inline constexpr std::size_t historyReadLimit = std::size_t(4) << 20;

// history.jsonl read again and again, from its end: at most its last historyReadLimit bytes, from
// the first whole line in them. The file grows by whole lines, so the lines already decoded are
// kept and only what was appended after them is checked and decoded; any other change (a trim
// by the hook script, a window that moved) decodes the window again. The result is always what
// decodeHistory gives for those lines.
class HistoryFile {
 public:
  explicit HistoryFile(std::string path);

  // The entries, newest first; none when the file cannot be read as text. `changed` tells
  // whether they differ from the previous successful read.
  std::optional<QList<SpeechEntry>> read(bool* changed = nullptr);

 private:
  std::string path_;
  FileStamp stamp_;
  // Whether stamp_ can be trusted to tell a change (stampSettled).
  bool stampSettled_ = false;
  std::string content_;                  // the lines read at the last successful read
  std::uint64_t contentStart_ = 0;       // their offset in the file
  std::size_t stableLength_ = 0;         // content_ up to and including its last line feed
  QList<SpeechEntry> stableEntries_;     // decoded from those lines, oldest first
  QList<SpeechEntry> newestFirst_;
  bool hasRead_ = false;
};

}  // namespace corvane::app

Q_DECLARE_METATYPE(corvane::app::Reply)
Q_DECLARE_METATYPE(corvane::app::SpeechEntry)
