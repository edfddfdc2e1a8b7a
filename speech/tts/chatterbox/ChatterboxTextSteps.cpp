/*
 * Works on UTF-8 text by whole graphemes or scalars, so a multi-byte character is not cut, and
 * reads JSON integers without letting large values wrap. The functions share no state and can be
 * called in any order.
 */
#include "speech/tts/chatterbox/ChatterboxTextSteps.hpp"

#include <algorithm>
#include <limits>

#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::tts::chatterbox::ChatterboxTextSteps {

namespace {

bool isLowercaseLetter(std::string_view character) {
  // A character without case equals both of its case forms: "7" passes the first test and is
  // turned away by the second.
  return text::lowercased(character) == character && text::uppercased(character) != character;
}

}  // namespace

std::string capitalizedFirstLetter(std::string text) {
  const auto characters = text::graphemes(text);
  if (!characters.empty() && isLowercaseLetter(characters.front())) {
    return text::uppercased(characters.front()) + text.substr(characters.front().size());
  }
  return text;
}

std::string collapsedWhiteSpace(std::string_view text) {
  std::string collapsed;
  std::string piece;
  const auto flush = [&] {
    // Leading, trailing and repeated white space reach this with an empty piece and add nothing,
    // so "  a \n b " gives "a b".
    if (piece.empty()) return;
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += piece;
    piece.clear();
  };
  for (std::size_t offset = 0; offset < text.size();) {
    const auto scalar = text::decodeScalar(text, offset);
    if (text::isWhiteSpace(scalar.value)) {
      flush();
    } else {
      piece.append(text.substr(offset, scalar.length));
    }
    offset += scalar.length;
  }
  flush();
  return collapsed;
}

// `from` must not be empty, since an empty string is found at every position and the loop would
// not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    // Text joined up by a replacement is not matched either: with " ," to ",", two spaces before a
    // comma become one.
    position += to.size();
  }
}

bool endsWithAnyOf(std::string_view text, std::initializer_list<std::string_view> enders) {
  const auto characters = text::graphemes(text);
  if (characters.empty()) return false;
  return std::find(enders.begin(), enders.end(), characters.back()) != enders.end();
}

bool integerOf(const nlohmann::json& value, std::int64_t& out) {
  // This test comes first because nlohmann's is_number_integer() is also true for unsigned values,
  // and 2^63 read as signed would turn negative. On failure `out` is left as it was.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(number);
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return true;
  }
  return false;
}

}  // namespace vocastrand::tts::chatterbox::ChatterboxTextSteps
