/*
 * Reads spoken amounts of money by trying a fixed series of stages, from the most specific ending
 * to the plainest. parse passes the lowered text to scaled won, yen and yuan, scaled dollars,
 * point amounts, and dollars with cents, and then handles whole dollars and bare cents itself. A
 * stage that returns nothing lets the next one try, so their order is part of the result. The
 * typed text is kept beside the lowered text because scaled dollars copy the scale word from it.
 */
#include "normalization/src/itn/en/money.hpp"

#include <array>
#include <vector>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/text.hpp"

namespace itn::en::money {

namespace {

using Result = std::optional<std::string>;

constexpr std::array<std::string_view, 3> kScales = {"trillion", "billion", "million"};

// "<integer> point <digits>" read as "<v>.<d>"; nothing unless exactly two pieces read.
std::optional<std::string> pointAmount(std::string_view number) {
  // A second "point" gives three pieces and is refused. The digits stay a string so that zeros
  // survive: "two point zero five" gives "2.05".
  const auto pieces = text::splitAtEvery(number, " point ");
  if (pieces.size() != 2) return std::nullopt;
  const auto whole = cardinal::words_to_int64(pieces[0]);
  const auto digits = parse_decimal_digits(pieces[1]);
  if (!whole || !digits) return std::nullopt;
  return std::to_string(*whole) + "." + *digits;
}

// Stage 2: scaled won, yen and yuan; the first ending that matches decides the stage.
Result scaledAsianCurrency(std::string_view l) {
  // Won and yen put a sign before the number, as in "₩5 million"; yuan has an empty prefix and is
  // written as a word after the scale.
  struct Currency {
    std::string_view word;
    std::string_view prefix;
  };
  constexpr std::array<Currency, 3> kCurrencies = {{{"won", "\u20A9"}, {"yen", "\u00A5"}, {"yuan", ""}}};
  for (const Currency& currency : kCurrencies) {
    for (const std::string_view scale : kScales) {
      const std::string ending = " " + std::string(scale) + " " + std::string(currency.word);
      if (!text::endsWith(l, ending)) continue;
        const std::string_view number = text::stripTrailingRepeats(l, ending);
      // Won and yen go through the cardinal reading alone; the "point" handling below serves yuan,
      // as in "one point two billion yuan" to "1.2 billion yuan".
      if (currency.word != "yuan") {
        const auto value = cardinal::words_to_int64(number);
        if (!value) return std::nullopt;
        return std::string(currency.prefix) + std::to_string(*value) + " " + std::string(scale);
      }
      if (text::contains(number, " point ")) {
        const auto pieces = text::splitAtEvery(number, " point ");
        if (pieces.size() == 2) {
          const auto amount = pointAmount(number);
          if (!amount) return std::nullopt;
          return *amount + " " + std::string(scale) + " yuan";
        }
      }
      const auto value = cardinal::words_to_int64(number);
      if (!value) return std::nullopt;
      return std::to_string(*value) + " " + std::string(scale) + " yuan";
    }
  }
  return std::nullopt;
}

// Stage 3: "<number> <scale> dollars"; the scale word keeps its typed case.
Result scaledDollars(const text::Lowered& lowered) {
  const std::string_view l = lowered.text();
  for (const std::string_view scale : kScales) {
    const std::string ending = " " + std::string(scale) + " dollars";
    if (!text::endsWith(l, ending)) continue;
    const std::string_view number = l.substr(0, l.size() - ending.size());
    // These are positions in the lowered text, which typedSlice maps back to the typed text. For
    // "five Million dollars" the number is 4 long, so the scale runs from 5 to 12 and the result
    // is "$5 Million". The added 1 skips the space before the scale.
    const std::size_t scaleAt = number.size() + 1;
    const auto scaleWord = lowered.typedSlice(scaleAt, scaleAt + scale.size());
    if (!scaleWord) return std::nullopt;
    if (text::contains(number, " point ")) {
      const auto amount = pointAmount(number);
      if (!amount) return std::nullopt;
      return "$" + *amount + " " + std::string(*scaleWord);
    }
    const auto value = cardinal::words_to_int64(number);
    if (!value) return std::nullopt;
    return "$" + std::to_string(*value) + " " + std::string(*scaleWord);
  }
  return std::nullopt;
}

// Stage 4: "<number> point <digits> dollars" and "point <digits> dollars".
Result pointDollars(std::string_view l) {
  if (l.size() >= 8 && text::endsWith(l, " dollars") && text::contains(l, " point ")) {
    const std::string_view rest = text::stripTrailingRepeats(l, " dollars");
    const std::size_t at = rest.find(" point ");
    // Removing the ending can take away the space after "point": "five point dollars" becomes
    // "five point", which no longer holds " point ".
    if (at == std::string_view::npos) return std::nullopt;
    const auto digits = parse_decimal_digits(rest.substr(at + 7));
    if (!digits) return std::nullopt;
    const std::string_view integer = rest.substr(0, at);
    if (integer.empty()) return "$." + *digits;
    const auto value = cardinal::words_to_int64(integer);
    if (!value) return std::nullopt;
    return "$" + std::to_string(*value) + "." + *digits;
  }
  // The minimum of 14 is "point " (6) plus " dollars" (8). In "point dollars" the two share one
  // space and the length is 13, so without the check the unsigned subtraction below would wrap
  // around.
  if (text::startsWith(l, "point ") && text::endsWith(l, " dollars") && l.size() >= 14) {
    const auto digits = parse_decimal_digits(l.substr(6, l.size() - 6 - 8));
    if (!digits) return std::nullopt;
    return "$." + *digits;
  }
  return std::nullopt;
}

// Both parts must read, or there is no amount. Cents are padded to two places, so five dollars and
// five cents give "$5.05", not "$5.5".
Result dollarsAndCents(std::string_view dollars, std::string_view centWords) {
  const auto d = cardinal::words_to_int64(dollars);
  const auto c = cardinal::words_to_int64(centWords);
  if (!d || !c) return std::nullopt;
  return "$" + std::to_string(*d) + "." + text::twoDigits(*c);
}

// Stage 5: dollars with cents; the first connector that counts decides the stage.
Result dollarsWithCents(std::string_view l) {
  // The longest connector comes first: " dollars and " also occurs inside " united states dollars
  // and " and would leave "united states" in the dollar part.
  constexpr std::array<std::string_view, 3> kAndConnectors = {" united states dollars and ", " dollar and ",
                                                               " dollars and "};
  for (const std::string_view connector : kAndConnectors) {
    const std::size_t at = l.find(connector);
    if (at == std::string_view::npos) continue;
    const std::string_view d = l.substr(0, at);
    std::string_view c = l.substr(at + connector.size());
    // The ending is tested on the whole text but the length on the cent part, so that a number
    // must stand before the ending. In "five dollars and cents" the connector has already used the
    // space, the cent part is just "cents", and the connector does not count.
    const bool counts = (c.size() >= 6 && text::endsWith(l, " cents")) || (c.size() >= 5 && text::endsWith(l, " cent"));
    if (!counts) continue;
    c = text::stripTrailingRepeats(c, " cents");
    c = text::stripTrailingRepeats(c, " cent");
    return dollarsAndCents(d, c);
  }
  // Reached when no "and" connector counted, for amounts such as "five dollars fifty cents" and
  // "five dollars fifty".
  const std::size_t at = l.find(" dollars ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view d = l.substr(0, at);
  std::string_view c = l.substr(at + 9);
  if (c.size() > 5 && text::endsWith(l, " cents")) return dollarsAndCents(d, text::stripTrailingRepeats(c, " cents"));
  const auto centValue = cardinal::words_to_int64(c);
  // Without the word "cents" the trailing number is taken as cents only from 1 to 99, so "five
  // dollars fifty" is "$5.50" but "five dollars two hundred" is no amount.
  if (!centValue || *centValue < 1 || *centValue > 99) return std::nullopt;
  return dollarsAndCents(d, c);
}

}  // namespace

// Adds two spoken habits to the plain cardinal: a count of hundreds ("twenty five hundred" is 25 *
// 100 = 2500) and a digit before a two-digit number ("five fifty" is 5 * 100 + 50 = 550). Text
// that fits neither falls through to the cardinal reading.
std::optional<std::int64_t> parse_money_number(std::string_view input) {
  const std::vector<std::string_view> words = text::splitWhiteSpace(input);
  if (words.size() >= 2) {
    if (words.back() == "hundred") {
      if (const auto value = cardinal::words_to_int64(text::joinWords(words, 0, words.size() - 1))) {
        std::int64_t hundreds = 0;
        // A product too large for 64 bits is dropped, and the whole text is then tried as a
        // cardinal.
        if (!__builtin_mul_overflow(*value, std::int64_t{100}, &hundreds)) return hundreds;
      }
    } else if (const auto lead = cardinal::single_digit_char(words.front()); lead && *lead != '0') {
      const auto value = cardinal::words_to_int64(text::joinWords(words, 1));
      // The lower bound keeps "five five" out, as its rest is 5 and the sum would be 505.
      if (value && *value >= 10 && *value <= 99) return (*lead - '0') * 100 + *value;
    }
  }
  return cardinal::words_to_int64(input);
}

// Reads word by word, not as a number, so "zero five" stays "05" and "twenty five" is refused at
// "twenty". Empty input gives an empty string, not nothing.
std::optional<std::string> parse_decimal_digits(std::string_view input) {
  std::string digits;
  for (const std::string_view word : text::splitWhiteSpace(input)) {
    const auto digit = cardinal::single_digit_char(word);
    if (!digit) return std::nullopt;
    digits.push_back(*digit);
  }
  return digits;
}

std::optional<std::string> parse(std::string_view input) {
  const text::Lowered lowered(text::trim(input));
  const std::string_view l = lowered.text();
  // Refused up front, because the " dollars" ending below would otherwise accept it as "$1".
  if (l == "one dollars") return std::nullopt;
  if (auto result = scaledAsianCurrency(l)) return result;
  if (auto result = scaledDollars(lowered)) return result;
  if (auto result = pointDollars(l)) return result;
  // Must run before the " cents" ending below, which would take "five dollars and ten" as the
  // number of cents in "five dollars and ten cents".
  if (auto result = dollarsWithCents(l)) return result;
  if (l == "one dollar") return std::string("$1");
  for (const std::string_view ending : {std::string_view(" dollar"), std::string_view(" dollars")}) {
    if (!text::endsWith(l, ending)) continue;
    // Once a dollar ending matches, the outcome is final: a number that does not read returns
    // nothing, without trying cents.
    const auto value = parse_money_number(text::stripTrailingRepeats(l, ending));
    if (!value) return std::nullopt;
    return "$" + std::to_string(*value);
  }
  if (l == "one cent") return std::string("$0.01");
  if (text::endsWith(l, " cents")) {
    const auto value = cardinal::words_to_int64(text::stripTrailingRepeats(l, " cents"));
    if (!value) return std::nullopt;
    // Padding matters here too: "five cents" is "$0.05".
    return "$0." + text::twoDigits(*value);
  }
  return std::nullopt;
}

}  // namespace itn::en::money
