/*
 * Reads the state folder's replies, last reading and speech history into records for display.
 * ReplyFolder builds a Reply from the files that share one key, and both its waiting list and
 * readLastReading go through reply() for that. History lines pass through decodeSpeechEntry,
 * either all at once in decodeHistory or step by step in HistoryFile, which carries decoded
 * entries over from one read to the next. Missing or malformed input gives an empty optional, a
 * default or a skipped line rather than an error.
 */
#include "app/core/Replies.hpp"

#include <sys/stat.h>

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/core/JsonMembers.hpp"
#include "platform/core/JsonNesting.hpp"
#include "shared/duck/StateFile.hpp"
#include "speech/foundation/NumberText.hpp"

namespace corvane::app {

namespace {

const QString& claude() {
  static const QString name = QStringLiteral("Claude");
  return name;
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The first `count` user-perceived characters (grapheme clusters) of `text`.
QString leadingCharacters(const QString& text, int count) {
  // Counting grapheme clusters keeps an accented letter or a joined emoji whole, where counting
  // QChars could cut it in two.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (int i = 0; i < count; ++i) {
    const qsizetype next = finder.toNextBoundary();
    // The finder gives -1 once it is past the end, so a text with fewer than `count` characters
    // comes back whole.
    if (next < 0) return text;
    end = next;
  }
  return text.left(end);
}

// Whether `key` names a file of the replies folder: a name, never a path (no slash, not "." or
// ".."), and no NUL byte, which would end the path early at another file's name.
bool isReplyKey(std::string_view key) {
  // The explicit length 2 keeps the NUL in the searched set; built from the bare literal, the view
  // would end before it.
  return !key.empty() && key != "." && key != ".." && key.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

QString shortestDecimal(double value) { return QString::fromStdString(vocastrand::numberText(value)); }

QString SpeechEntry::id() const {
  return shortestDecimal(at) + u'-' + project + u'-' + leadingCharacters(text, 24);
}

Date SpeechEntry::date() const { return boundedDate(at); }

QString gistOf(std::string_view text) {
  // Bold marks and backticks go wherever they stand, but ^ matches only at the start of the line,
  // so just one leading mark is removed: "## **Done** with `x`" becomes "Done with x", while "- #
  // x" becomes "# x".
  static const QRegularExpression marks(QStringLiteral(R"(\*\*|`|^\s*(#+|[-*>]|\d+\.)\s+)"),
                                        QRegularExpression::UseUnicodePropertiesOption);
  // Line by line up to the first that is not blank: the rest of the text is never split.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t feed = text.find('\n', start);
    const std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    start = feed == std::string_view::npos ? text.size() : feed + 1;
    if (line.empty() || isBlank(line)) continue;
    QString gist = fromUtf8(utf8Prefix(line, gistLineBytes));
    gist.replace(marks, QString());
    return gist;
  }
  return QString();
}

ReplyFolder::ReplyFolder(std::string stateDir) : folder_(std::move(stateDir) + "/replies/") {}

std::string ReplyFolder::base(std::string_view key) const {
  std::string path = folder_;
  path.append(key);
  return path;
}

// The key is checked before any path is built from it, which keeps the lookup inside the folder.
// The ".txt" file decides whether there is a reply at all; a missing ".name" or ".app" only
// changes the name or canJump.
std::optional<Reply> ReplyFolder::reply(std::string_view key) const {
  if (!isReplyKey(key)) return std::nullopt;
  const std::string r = base(key);
  const auto text = readUtf8(r + ".txt");
  if (!text) return std::nullopt;
  const auto date = modified(r + ".txt");
  if (!date) return std::nullopt;
  Reply result;
  result.key = fromUtf8(key);
  result.name = name(key);
  result.date = *date;
  result.gist = gistOf(*text);
  result.canJump = fileExists(r + ".app");
  return result;
}

QString ReplyFolder::name(std::string_view key) const {
  const auto name = isReplyKey(key) ? readText(base(key) + ".name", nameFileBytes) : std::nullopt;
  return (name && !name->isEmpty()) ? *name : claude();
}

std::optional<Reply> selectionReading(const std::string& stateDir) {
  const std::string path = stateDir + "/selection.txt";
  const auto text = readUtf8(path);
  const auto date = modified(path);
  if (!text || !date) return std::nullopt;
  Reply result;
  result.key = fromUtf8(selectionKey);
  result.name = QStringLiteral("Selected text");
  result.date = *date;
  result.gist = gistOf(*text);
  return result;
}

QList<Reply> ReplyFolder::waiting(Date now) const {
  const Date cutoff = now - replyWaitLimit;
  QList<Reply> kept;
  for (const std::string& name : listFolder(folder_)) {
    // The key is the file name without its last four characters, "abc" for "abc.txt". A file
    // called just ".txt" passes here with an empty key, which reply() then refuses.
    if (name.size() < 4 || !name.ends_with(".txt")) continue;
    const std::string_view key = std::string_view(name).substr(0, name.size() - 4);
    // The age test needs only the time, so old replies are never read whole.
    const auto written = modified(folder_ + name);
    if (!written || *written <= cutoff) continue;
    // The file may have been replaced since its time was first looked at, so the date in the
    // record is tested against the limit again.
    auto record = reply(key);
    if (!record || record->date <= cutoff) continue;
    const auto heard = modified(base(key) + ".heard");
    // Equal times count as heard. A reply written again after it was heard has a later date than
    // its ".heard" file and waits once more.
    if (heard && record->date <= *heard) continue;
    kept.push_back(std::move(*record));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Reply& a, const Reply& b) { return a.date > b.date; });
  return kept;
}

LastReading readLastReading(const std::string& stateDir, const ReplyFolder& replies) {
  const std::string path = stateDir + "/lastsrc";
  LastReading last;
  const auto text = readUtf8(path);
  const auto lines = text ? splitLines(*text) : std::vector<std::string_view>{};
  // The first line is a path of which only the last two parts matter: "/x/replies/abc.txt" gives
  // the folder "replies" and the key "abc". The path itself is not opened; the key is looked up in
  // `replies`. With any other folder `played` stays empty, while the level and time are still
  // filled in.
  if (!lines.empty()) {
    const std::string_view file = lines[0];
    const std::size_t slash = file.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    const std::string_view folderPath = slash == std::string_view::npos ? std::string_view() : file.substr(0, slash);
    const std::size_t folderSlash = folderPath.rfind('/');
    const std::string_view folder = folderSlash == std::string_view::npos ? folderPath : folderPath.substr(folderSlash + 1);
    if (folder == "replies") {
      const std::size_t dot = name.rfind('.');
      // A dot in first place does not start an extension, so a name such as ".abc" is kept whole
      // instead of leaving an empty key.
      const std::string_view key = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
      last.played = replies.reply(key);
    }
  }
  if (lines.size() >= 2) last.level = fromUtf8(lines[1]);
  last.at = modified(path);
  return last;
}

std::optional<SpeechEntry> decodeSpeechEntry(std::string_view line) {
  if (!platform::jsonNestsWithin(line, stateJsonNesting)) return std::nullopt;
  // Only the members an entry has are built: a line of thousands of other members costs no more
  // than its own bytes.
  const auto json = platform::parseTopLevelScalars(line, {"at", "project", "text", "kind"});
  if (!json.is_object()) return std::nullopt;
  const auto at = json.find("at");
  const auto project = json.find("project");
  const auto text = json.find("text");
  // A whole number is accepted for "at" as well as a fraction, and get<double> below converts
  // either.
  if (at == json.end() || !at->is_number() || project == json.end() || !project->is_string() ||
      text == json.end() || !text->is_string()) {
    return std::nullopt;
  }
  SpeechEntry entry;
  entry.at = at->get<double>();
  if (!std::isfinite(entry.at)) return std::nullopt;
  entry.project = fromUtf8(project->get_ref<const std::string&>());
  entry.text = fromUtf8(text->get_ref<const std::string&>());
  const auto kind = json.find("kind");
  if (kind != json.end() && kind->is_string()) entry.kind = fromUtf8(kind->get_ref<const std::string&>());
  return entry;
}

namespace {

// Decodes the lines of `text` and appends the entries in file order.
void appendDecoded(std::string_view text, QList<SpeechEntry>& entries) {
  for (const std::string_view line : splitLines(text)) {
    if (auto entry = decodeSpeechEntry(line)) entries.push_back(std::move(*entry));
  }
}

}  // namespace

HistoryFile::HistoryFile(std::string path) : path_(std::move(path)) {}

// Tries the cheapest answer first: an unchanged stamp returns the kept list without reading, equal
// bytes return it without decoding, and an unchanged prefix limits decoding to what follows it. A
// read that fails returns before any member is altered, so the next call can still build on the
// last good one.
std::optional<QList<SpeechEntry>> HistoryFile::read(bool* changed) {
  if (changed) *changed = false;
  // Taken before the bytes are read. If the file grows in between, the remembered stamp is the
  // older one, and the next call sees a difference and reads again.
  const auto before = fileStamp(path_);
  if (!before) return std::nullopt;
  // Same file, size and change times: the bytes are those read last time.
  if (hasRead_ && stampSettled_ && *before == stamp_) return newestFirst_;
  auto tail = duck::readStateFileTail(path_, historyReadLimit);
  if (!tail) return std::nullopt;
  // A window that begins inside the file begins with the part of a line: it starts after that.
  std::size_t skip = 0;
  if (tail->start > 0) {
    // With a window starting at offset 1000 and its first line feed at index 30, 31 bytes are
    // dropped and the content starts at 1031. Without a line feed there is no whole line and
    // everything is dropped.
    const std::size_t feed = tail->bytes.find('\n');
    skip = feed == std::string::npos ? tail->bytes.size() : feed + 1;
  }
  tail->bytes.erase(0, skip);
  const std::uint64_t start = tail->start + skip;
  std::string& bytes = tail->bytes;
  const auto remember = [&] {
    stamp_ = *before;
    stampSettled_ = stampSettled(*before, std::chrono::system_clock::now());
  };
  // The stamp differed or was not settled, yet the content is the same: only the stamp is renewed,
  // and `changed` stays false.
  if (hasRead_ && start == contentStart_ && bytes == content_) {
    remember();
    return newestFirst_;
  }

  const std::string_view text = bytes;
  // Only the part up to the old last line feed has to match. An unfinished last line is not in it,
  // so once the rest of that line arrives it is decoded afresh as a whole.
  const bool appended = hasRead_ && start == contentStart_ && text.size() >= stableLength_ &&
                        text.compare(0, stableLength_, content_, 0, stableLength_) == 0;
  const std::size_t from = appended ? stableLength_ : 0;
  // The kept prefix ends at a line feed, so it is valid on its own; only the rest needs checking.
  if (!isWellFormedUtf8(text.substr(from))) return std::nullopt;
  if (!appended) stableEntries_.clear();

  const std::size_t lastFeed = text.rfind('\n');
  // If 100 bytes were kept and 40 new ones have their last line feed at index 129, the stable part
  // grows to 130 and the ten bytes after it are an unfinished line. With no new line feed it stays
  // at `from`.
  const std::size_t stableLength = (lastFeed == std::string_view::npos || lastFeed < from) ? from : lastFeed + 1;
  appendDecoded(text.substr(from, stableLength - from), stableEntries_);
  // The unfinished line goes into this copy alone; put into stableEntries_, it would be there
  // twice after the next read.
  QList<SpeechEntry> all = stableEntries_;
  appendDecoded(text.substr(stableLength), all);  // a last line without a line feed

  newestFirst_ = QList<SpeechEntry>(all.rbegin(), all.rend());
  stableLength_ = stableLength;
  // Moved only now, because `text` is a view into `bytes` and must not be used after this.
  content_ = std::move(bytes);
  contentStart_ = start;
  remember();
  hasRead_ = true;
  if (changed) *changed = true;
  return newestFirst_;
}

QList<SpeechEntry> decodeHistory(std::string_view text) {
  const auto lines = splitLines(text);
  QList<SpeechEntry> entries;
  entries.reserve(static_cast<qsizetype>(lines.size()));
  // Walking the lines backwards gives newest first without a separate reversal. Lines that do not
  // decode are skipped, so the reserved size is an upper bound.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (auto entry = decodeSpeechEntry(*line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace corvane::app
