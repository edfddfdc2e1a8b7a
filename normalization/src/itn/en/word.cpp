/*
 * Handles two small shapes: one-letter words before a final number, which are joined, and a number
 * phrase with a punctuation mark at its end, which are set apart by a space. The joined shape is
 * tried first, and any other text gives nothing.
 */
#include "normalization/src/itn/en/word.hpp"

#include <vector>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/text.hpp"

namespace itn::en::word {

namespace {

bool isAsciiPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  const std::vector<std::string_view> words = text::splitWhiteSpace(input);
  if (words.size() >= 2) {
    const auto value = cardinal::words_to_number(words.back());
    bool lettersOnly = true;
    std::string letters;
    // The last word is left out here because it must be the number. Letters keep their typed case,
    // so "A b two" gives "Ab2".
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      lettersOnly = lettersOnly && words[i].size() == 1 && text::isAsciiLetter(words[i][0]);
      letters.append(words[i]);
    }
    if (value && lettersOnly) return letters + text::decimal(*value);
  }
  // The size check keeps a lone mark from being read as an empty number plus a mark.
  if (input.size() > 1 && isAsciiPunctuation(input.back())) {
    const auto number = cardinal::parse_with_reading(input.substr(0, input.size() - 1), cardinal::words_to_number);
    if (!number) return std::nullopt;
    return *number + " " + std::string(1, input.back());
  }
  return std::nullopt;
}

}  // namespace itn::en::word
