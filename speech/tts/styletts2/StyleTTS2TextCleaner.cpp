/*
 * Turns phoneme text into model token ids by cutting it into grapheme clusters and looking each
 * one up. symbols() fixes the ids through list position, dictionary() inverts that list, and
 * encode() uses the same cluster splitter for its input as the table does, so both sides agree on
 * what one symbol is.
 */
#include "speech/tts/styletts2/StyleTTS2TextCleaner.hpp"

#include "speech/text/Graphemes.hpp"

namespace vocastrand::tts::styletts2::StyleTTS2TextCleaner {

const std::vector<std::string>& symbols() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> list;
    for (const std::string_view part : {padSymbol, punctuation, letters, ipaLetters}) {
      for (const std::string_view cluster : text::graphemes(part)) list.emplace_back(cluster);
    }
    return list;
  }();
  return table;
}

const std::unordered_map<std::string, std::int32_t>& dictionary() {
  static const std::unordered_map<std::string, std::int32_t> table = [] {
    std::unordered_map<std::string, std::int32_t> map;
    const auto& list = symbols();
    for (std::size_t i = 0; i < list.size(); ++i) map[list[i]] = static_cast<std::int32_t>(i);
    return map;
  }();
  return table;
}

std::size_t vocabularySize() { return symbols().size(); }

std::vector<std::int32_t> encode(std::string_view text, bool prependPad) {
  const auto& table = dictionary();
  const auto clusters = text::graphemes(text);
  std::vector<std::int32_t> ids;
  ids.reserve(clusters.size() + (prependPad ? 1 : 0));
  if (prependPad) ids.push_back(0);
  // The map is keyed by std::string, so one buffer is refilled for each view instead of building a
  // new string. With prependPad, "Ab" gives 0, 17, 44.
  std::string key;
  for (const std::string_view cluster : clusters) {
    key.assign(cluster);
    if (const auto found = table.find(key); found != table.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace vocastrand::tts::styletts2::StyleTTS2TextCleaner
