/*
 * Forms ordinals by rewriting the last word of a cardinal reading. Written ordinals are split into
 * digits and a two-letter suffix, and the suffix is checked against the value before the ordinal
 * form is chosen.
 */
#include "normalization/src/tn/en/ordinal.hpp"

#include <array>
#include <utility>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::ordinal {

namespace {

std::string_view expectedSuffix(std::uint64_t value) {
  const std::uint64_t lastTwo = value % 100;
  // The teens are tested before the last digit: 111 ends in 11 and takes "th", while 121 ends in
  // 21 and takes "st".
  if (lastTwo >= 11 && lastTwo <= 13) return "th";
  switch (value % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

}  // namespace

std::string cardinal_to_ordinal(std::string_view words) {
  const auto pieces = text::splitWhiteSpace(words);
  // Without this return, back() would be called on an empty list; text with no words comes back
  // unchanged.
  if (pieces.empty()) return std::string(words);
  for (const auto& [cardinal, ordinalWord] : kOrdinalWords) {
    if (pieces.back() != cardinal) continue;
    std::string out;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      out.append(pieces[i]);
      out.push_back(' ');
    }
    out.append(ordinalWord);
    return out;
  }
  return std::string(words) + "th";
}

std::string number_to_ordinal_words(std::int64_t n) { return cardinal_to_ordinal(number_to_words(n)); }

std::optional<std::string> parse(std::string_view input) {
  const std::string_view body = text::trim(input);
  if (body.size() < 2) return std::nullopt;
  const std::string_view suffix = body.substr(body.size() - 2);
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
  const std::string digits = text::removeChar(body.substr(0, body.size() - 2), ',');
  const auto value = text::parseI64(digits);
  if (!value) return std::nullopt;
  if (suffix == expectedSuffix(static_cast<std::uint64_t>(*value))) return number_to_ordinal_words(*value);
  // A suffix that does not fit the number is read apart from it.
  const std::string number = *value >= 100 ? spell_digits(digits) : number_to_words(*value);
  return number + " " + std::string(suffix);
}

}  // namespace tn::en::ordinal
