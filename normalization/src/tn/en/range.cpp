/*
 * Splits a text at a joining character and hands the two sides to the parsers of other classes.
 * The order of attempts decides the reading: "mid-" dates come first, then "+", "x" and finally
 * "-", where parseDash picks the class from the shape of the sides. Some branches are final once
 * entered, while others fall through when a side cannot be read.
 */
#include "normalization/src/tn/en/range.hpp"

#include <array>

#include "normalization/src/tn/en/cardinal.hpp"
#include "normalization/src/tn/en/date.hpp"
#include "normalization/src/tn/en/measure.hpp"
#include "normalization/src/tn/en/money.hpp"
#include "normalization/src/tn/en/text.hpp"
#include "normalization/src/tn/en/time.hpp"

namespace tn::en::range {

namespace {

// Both views point into the text given to parse, so they are valid only as long as that text.
struct Sides {
  std::string_view left;
  std::string_view right;
};

// Splits at the first `separator` and trims both sides; nothing without one.
std::optional<Sides> splitAt(std::string_view s, char separator) {
  const std::size_t at = s.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return Sides{text::trim(s.substr(0, at)), text::trim(s.substr(at + 1))};
}

bool startsWithCurrency(std::string_view s) {
  static constexpr std::array<std::string_view, 5> kSigns = {"$", "\u00A3", "\u00A5", "\u20A9", "\u20AC"};
  for (std::string_view sign : kSigns) {
    if (text::startsWith(s, sign)) return true;
  }
  return false;
}

// Accepts digits and a final "s" with an optional leading apostrophe, such as "1980s" or "'90s".
// The size test runs after the apostrophe is dropped, so at least one digit is required.
bool isDecade(std::string_view s) {
  if (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  return s.size() >= 2 && s.back() == 's' && text::allDigits(s.substr(0, s.size() - 1));
}

using ClassParser = std::optional<std::string> (*)(std::string_view);

// Both sides read by `parser`, joined by `joiner`.
std::optional<std::string> both(const Sides& sides, ClassParser parser, std::string_view joiner) {
  const auto left = parser(sides.left);
  if (!left) return std::nullopt;
  const auto right = parser(sides.right);
  if (!right) return std::nullopt;
  return *left + std::string(joiner) + *right;
}

std::optional<std::string> parseDash(const Sides& sides) {
  if (startsWithCurrency(sides.left) && startsWithCurrency(sides.right)) return both(sides, money::parse, " to ");
  // Unlike the money branch above, a failure here is not final, and the later readings still get
  // their turn.
  if (auto reading = both(sides, time::parse, " to ")) return reading;
  // The unit stands on the right side only, as in "3-5 kg", so the left side is read as a plain
  // cardinal.
  if (const auto measure = measure::parse(sides.right)) {
    const auto left = cardinal::parse(sides.left);
    if (!left) return std::nullopt;
    return *left + " to " + *measure;
  }
  if (isDecade(sides.left) && isDecade(sides.right)) return both(sides, date::parse, " to ");
  // A four-digit left side marks a year. In "1990-1995" both sides read as years; in "1990-95" the
  // right side is read as a cardinal.
  if (sides.left.size() == 4 && text::allDigits(sides.left) && text::allDigits(sides.right)) {
    const std::string left = date::verbalize_year(*text::parseU32(sides.left));
    const auto right = sides.right.size() == 4 ? std::optional<std::string>(date::verbalize_year(*text::parseU32(sides.right)))
                                               : cardinal::parse(sides.right);
    if (!right) return std::nullopt;
    return left + " to " + *right;
  }
  // Numbers with no clearer meaning keep the hyphen between their words instead of taking "to".
  return both(sides, cardinal::parse, " - ");
}

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.empty()) return std::nullopt;
  // This must precede the dash split, which would otherwise take "mid" as the left side.
  if (s.size() >= 4 && text::startsWith(s, "mid-")) {
    const auto date = date::parse(s.substr(4));
    if (!date) return std::nullopt;
    return "mid " + *date;
  }
  // An empty side, as in "+5", skips this branch; with both sides present its result is final,
  // even when empty.
  if (const auto sides = splitAt(s, '+'); sides && !sides->left.empty() && !sides->right.empty()) {
    return both(*sides, cardinal::parse, " plus ");
  }
  if (const auto sides = splitAt(s, 'x'); sides && !sides->left.empty() && !sides->right.empty()) {
    // An "x" whose sides are not both cardinals may belong to something else, so the dash is still
    // tried.
    if (auto reading = both(*sides, cardinal::parse, " x ")) return reading;
  }
  const auto sides = splitAt(s, '-');
  if (!sides || sides->left.empty() || sides->right.empty()) return std::nullopt;
  return parseDash(*sides);
}

}  // namespace tn::en::range
