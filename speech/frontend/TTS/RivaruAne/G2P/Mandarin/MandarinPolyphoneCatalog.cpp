/*
 * Parses a text list of character and label pairs into index tables, and converts labels to a form
 * with a trailing tone digit. The constructor first gathers the raw pairs, then sorts the distinct
 * labels and characters, and only then assigns indices, because an index is a position in a sorted
 * list. Adding or removing a line can therefore shift many indices, which must stay in step with
 * the model that uses them.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <algorithm>
#include <set>

#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/models/FileSystem.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {

MandarinPolyphoneCatalogLoadError MandarinPolyphoneCatalogLoadError::malformed(std::string detail) {
  return {Kind::malformed, "POLYPHONIC_CHARS.txt parse error: " + detail, detail};
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
  std::vector<std::string> firstSeen;
  ByCharacter<std::vector<std::string>> rawReadings;
  std::set<std::string> labelSet;

  std::size_t lineStart = 0;
  // The bound includes text.size(), where the search finds nothing and the piece is empty. The
  // last piece sets lineStart to size + 1, which ends the loop.
  while (lineStart <= text.size()) {
    const std::size_t lineEnd = std::min(text.find_first_of("\r\n", lineStart), text.size());
    const std::string line = trimSpacesAndTabs(text.substr(lineStart, lineEnd - lineStart));
    // One line-end character is stepped over, so CR LF gives an extra empty line that the next
    // check skips.
    lineStart = lineEnd + 1;
    if (line.empty() || line.starts_with('#')) continue;

    const std::size_t separator = line.find_first_of(" \t");
    if (separator == std::string::npos) {
      throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
    }
    const std::string character = line.substr(0, separator);
    // This checks for a single grapheme, not for a particular script.
    if (graphemeCount(character) != 1) {
      throw LoadError::malformed("expected single hanzi in column 1, got '" + character + "'");
    }
    const std::string label = trimSpacesAndTabs(std::string_view(line).substr(separator + 1));
    if (label.empty()) throw LoadError::malformed("empty bopomofo for '" + character + "'");

    auto [readings, isNew] = rawReadings.try_emplace(character);
    if (isNew) firstSeen.push_back(character);
    readings->second.push_back(label);
    labelSet.insert(label);
  }

  // std::string orders UTF-8 bytes as unsigned values, which is code-point order.
  labels.assign(labelSet.begin(), labelSet.end());
  ByCharacter<int> labelIndex;
  for (std::size_t i = 0; i < labels.size(); ++i) labelIndex.emplace(labels[i], static_cast<int>(i));
  for (const std::string& character : firstSeen) {
    std::vector<int>& indices = candidatesByChar[character];
    for (const std::string& label : rawReadings.at(character)) {
      const int index = labelIndex.at(label);
      // Repeats are dropped but file order is kept, because the first candidate is the model
      // class's fallback choice. Label indices read as 7, 3, 7 become {7, 3}.
      if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
    }
  }
  chars = firstSeen;
  std::sort(chars.begin(), chars.end());
  for (std::size_t i = 0; i < chars.size(); ++i) charIndex.emplace(chars[i], static_cast<int>(i));
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& file) {
  const std::string text = models::readWholeFile(file);
  // UTF-8 is checked here and not in the constructor, so a caller passing text directly must
  // ensure it.
  if (!isValidUtf8(text)) throw LoadError::malformed("file is not valid UTF-8");
  return MandarinPolyphoneCatalog(text);
}

const std::vector<int>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
  const auto found = candidatesByChar.find(character);
  return found == candidatesByChar.end() ? nullptr : &found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int label) const {
  if (label < 0 || label >= static_cast<int>(labels.size())) return std::nullopt;
  return labels[label];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int label) const {
  const auto text = bopomofo(label);
  if (!text) return std::nullopt;
  return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label) {
  if (label.empty()) return std::string(label);
  const std::vector<std::string_view> characters = graphemes(label);
  const std::string_view last = characters.back();
  const std::string_view rest = label.substr(0, label.size() - last.size());
  // A label that already ends in a digit from 1 to 5 must return before the fallback below, or
  // "ㄏㄠ3" would become "ㄏㄠ31".
  if (last.size() == 1 && last[0] >= '1' && last[0] <= '5') return std::string(label);
  if (last == "\u02CA") return std::string(rest) + "2";
  if (last == "\u02C7") return std::string(rest) + "3";
  if (last == "\u02CB") return std::string(rest) + "4";
  if (last == "\u02D9") return std::string(rest) + "5";
  // With no mark at the end, the whole label is kept: "ㄓㄨㄥ" becomes "ㄓㄨㄥ1", while "ㄏㄠˇ" has
  // already returned as "ㄏㄠ3".
  return std::string(label) + "1";
}

}  // namespace vocastrand::frontend
