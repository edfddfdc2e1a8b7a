/*
 * Reads the vocabulary, merge and added-token files into lookup tables, then turns text into ids
 * with them. Added tokens are cut out of the text first and give their id directly; the stretches
 * between them go through the word pattern, the byte mapping, the merges and the vocabulary. The
 * constructor sorts the added tokens, and encode() depends on that order to find the longest
 * match. puncNorm() is a separate step that the caller applies before encode().
 */
#include "speech/tts/chatterbox/ChatterboxNanoTokenizer.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "speech/models/FileSystem.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxTextSteps.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

using nlohmann::json;

// A JSON object of text keys and integer ids, as the vocabulary and added-token files hold.
std::vector<std::pair<std::string, std::int64_t>> readIdObject(const std::filesystem::path& file) {
  // A file that can't be read or parsed throws from this line, before the shape checks below.
  const json root = json::parse(models::readWholeFile(file));
  const std::string name = file.filename().string();
  if (!root.is_object()) throw ChatterboxError::malformedAsset(name + ": not an object");
  std::vector<std::pair<std::string, std::int64_t>> entries;
  entries.reserve(root.size());
  for (const auto& [key, value] : root.items()) {
    std::int64_t id = 0;
    if (!ChatterboxTextSteps::integerOf(value, id)) {
      throw ChatterboxError::malformedAsset(name + ": non-integer id for '" + key + "'");
    }
    entries.emplace_back(key, id);
  }
  return entries;
}

// A merge's rank is the number of merge lines before it, so line order is the priority: "a b"
// followed by "c d" gives ranks 0 and 1. The last line needs no newline, and an empty file gives
// an empty table.
MergeRanks readMerges(const std::filesystem::path& file) {
  const std::string text = models::readWholeFile(file);
  MergeRanks ranks;
  int rank = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // At the last line this moves start past text.size(), which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the "#version" header is a comment: lines such as "# #" are merges of the "#" byte.
    if (line.empty() || line.starts_with("#version")) continue;
    ranks[line] = rank++;  // a repeated line keeps its later rank
  }
  return ranks;
}

enum class SegmentKind { added, text };
// A piece of the input in reading order. The id counts only for added pieces and the text only for
// text pieces; the text is a view into encode()'s argument and must not outlive it.
struct Segment {
  SegmentKind kind;
  std::int64_t id = 0;
  std::string_view text;
};

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL) {
  for (auto& [token, id] : readIdObject(vocabURL)) vocab_[std::move(token)] = id;
  mergeRank_ = readMerges(mergesURL);
  addedTokens_ = readIdObject(addedTokensURL);
  // encode() takes the first match it finds, so longer contents must come first: with both "ab"
  // and "abc" present, "abc" has to be tried before "ab". Tokens of equal length keep the order in
  // which they were read.
  std::stable_sort(addedTokens_.begin(), addedTokens_.end(), [](const auto& a, const auto& b) {
    return text::graphemeCount(a.first) > text::graphemeCount(b.first);
  });
  splitRegex_ = std::make_shared<const text::IcuRegex>(splitPattern);
  byteChars_ = bytesToUnicode();
}

// Every id encode() can return comes from one of these two tables, so checking both against the
// row count covers each embedding row a text can ask for.
void ChatterboxNanoTokenizer::validate(std::int64_t rows) const {
  const auto outside = [rows](std::int64_t id) { return id < 0 || id >= rows; };
  for (const auto& [token, id] : vocab_) {
    if (outside(id)) {
      throw ChatterboxError::malformedAsset("vocab id " + std::to_string(id) + " for '" + token + "' outside 0..<" +
                                            std::to_string(rows));
    }
  }
  for (const auto& [content, id] : addedTokens_) {
    if (outside(id)) {
      throw ChatterboxError::malformedAsset("added-token id " + std::to_string(id) + " for '" + content +
                                            "' outside 0..<" + std::to_string(rows));
    }
  }
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
  // Cut at added tokens: at every character boundary the longest token whose content starts there
  // and ends on a character boundary wins.
  std::vector<Segment> segments;
  const auto boundaries = text::graphemeBoundaries(text);
  std::size_t bufferStart = 0;
  // The last boundary is the end of the text, where no token can start, so the loop stops one
  // short of it.
  for (std::size_t b = 0; b + 1 < boundaries.size();) {
    const std::size_t at = boundaries[b];
    bool matched = false;
    for (const auto& [content, id] : addedTokens_) {
      // An empty content would match everywhere and leave b where it is, so the loop would never
      // end.
      if (content.empty() || text.substr(at).substr(0, content.size()) != content) continue;
      const auto end = std::lower_bound(boundaries.begin() + b, boundaries.end(), at + content.size());
      // The match must end exactly on a boundary. A token ending in "e" doesn't match where a
      // combining accent follows, since that would split one visible character.
      if (end == boundaries.end() || *end != at + content.size()) continue;
      // Flushes the plain text before the token; adjacent added tokens leave no empty piece
      // between them.
      if (at > bufferStart) segments.push_back({SegmentKind::text, 0, text.substr(bufferStart, at - bufferStart)});
      segments.push_back({SegmentKind::added, id, {}});
      // The search resumes at the token's end, so matches never overlap.
      b = static_cast<std::size_t>(end - boundaries.begin());
      bufferStart = *end;
      matched = true;
      break;
    }
    if (!matched) ++b;
  }
  if (bufferStart < text.size()) segments.push_back({SegmentKind::text, 0, text.substr(bufferStart)});

  std::vector<std::int64_t> ids;
  for (const auto& segment : segments) {
    if (segment.kind == SegmentKind::added) {
      ids.push_back(segment.id);
      continue;
    }
    // The pattern keeps a leading space with its word: "hello world" splits into "hello" and "
    // world", and the two forms can have different ids.
    for (const auto& match : splitRegex_->findAll(segment.text)) {
      const auto word = segment.text.substr(match.begin(), match.end() - match.begin());
      for (const auto& piece : bpe(mapBytes(word, byteChars_), mergeRank_)) {
        if (const auto found = vocab_.find(piece); found != vocab_.end()) ids.push_back(found->second);
      }
    }
  }
  return ids;
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view input) {
  if (input.empty()) return std::string(ChatterboxTextSteps::emptyTextSentence);
  std::string text =
      ChatterboxTextSteps::collapsedWhiteSpace(ChatterboxTextSteps::capitalizedFirstLetter(std::string(input)));
  // Applied in this order, and " ," has to come after the entries that create commas: "wait :"
  // becomes "wait ," and then "wait,".
  static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
      {"\u2026", ", "}, {":", ","},      {"\u2014", "-"},  {"\u2013", "-"}, {" ,", ","},
      {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
  };
  for (const auto& [from, to] : replacements) ChatterboxTextSteps::replaceAll(text, from, to);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Runs after the trailing spaces are gone, so the test sees the last real character: "Well …"
  // has become "Well," by now and gets no full stop.
  if (!text.empty() && !ChatterboxTextSteps::endsWithAnyOf(text, {".", "!", "?", "-", ","})) text += '.';
  return text;
}

}  // namespace vocastrand::tts::chatterbox
