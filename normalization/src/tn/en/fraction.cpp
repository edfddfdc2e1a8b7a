/*
 * Reads "n/d" with a cardinal numerator and an ordinal denominator, and puts "and" between a
 * leading whole number and its fraction. parse normalises the spacing and looks for a whole part,
 * then hands the fraction to parse_simple, whose mixed flag selects "a half". Text that does not
 * fit comes back as nothing.
 */
#include "normalization/src/tn/en/fraction.hpp"

#include <cstdint>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/ordinal.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::fraction {

namespace {

// An optionally signed run of ASCII digits as a signed 64-bit value.
std::optional<std::int64_t> readSigned(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const auto magnitude = text::parseI64(s);
  if (!magnitude) return std::nullopt;
  // The magnitude is parsed without its sign and negated afterwards, so a number whose magnitude
  // does not fit a signed 64-bit value is refused.
  return negative ? -*magnitude : *magnitude;
}

}  // namespace

std::optional<std::string> parse_simple(std::string_view input, bool mixed) {
  const std::size_t slash = input.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view numeratorText = text::trim(input.substr(0, slash));
  std::string_view denominatorText = text::trim(input.substr(slash + 1));
  const auto numerator = readSigned(numeratorText);
  if (!numerator) return std::nullopt;
  // Drops an ordinal ending from the denominator, so "1/4th" is read like "1/4". The size test
  // leaves at least one character in front of the ending.
  if (denominatorText.size() > 2) {
    const std::string ending = text::asciiLower(denominatorText.substr(denominatorText.size() - 2));
    const std::string_view digits = denominatorText.substr(0, denominatorText.size() - 2);
    if ((ending == "nd" || ending == "rd" || ending == "st" || ending == "th") && text::allDigits(digits)) {
      denominatorText = digits;
    }
  }
  const auto denominator = readSigned(denominatorText);
  if (!denominator) return std::nullopt;
  // A denominator of one has no fraction word, so "5/1" reads "five over one".
  if (*denominator == 1) return number_to_words(*numerator) + " over one";
  const bool single = *numerator == 1;
  if (mixed && single && *denominator == 2) return std::string("a half");
  std::string denominatorWord;
  switch (*denominator) {
    case 2: denominatorWord = single ? "half" : "halves"; break;
    case 3: denominatorWord = single ? "third" : "thirds"; break;
    case 4: denominatorWord = single ? "quarter" : "quarters"; break;
    default:
      denominatorWord = ordinal::number_to_ordinal_words(*denominator);
      // A bare scale is read without its "one": 3/100 is "three hundredths", 1/1000 "one thousandth".
      if (text::startsWith(denominatorWord, "one ") && denominatorWord.find(' ', 4) == std::string::npos &&
          *denominator >= 100) {
        // Reached when no space follows past index 4, meaning the scale is the only word after
        // "one ". Longer denominators keep their "one".
        denominatorWord.erase(0, 4);
      }
      if (!single) denominatorWord += "s";
  }
  return number_to_words(*numerator) + " " + denominatorWord;
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  if (trimmed.find('/') == std::string_view::npos) return std::nullopt;
  // Closes the gaps around the slash first, because the next step takes any space that is left as
  // the end of a whole number: "1 / 2" must become "1/2".
  const std::string joined = text::replaceAll(text::replaceAll(trimmed, " /", "/"), "/ ", "/");
  const std::size_t space = joined.find(' ');
  if (space == std::string::npos) return parse_simple(joined, false);
  const std::string_view view(joined);
  const auto whole = readSigned(text::trim(view.substr(0, space)));
  if (!whole) return std::nullopt;
  // For "2 1/2" the whole part is 2 and the rest "1/2", which the mixed flag turns into "two and a
  // half".
  const auto simple = parse_simple(text::trim(view.substr(space + 1)), true);
  if (!simple) return std::nullopt;
  return number_to_words(*whole) + " and " + *simple;
}

}  // namespace tn::en::fraction
