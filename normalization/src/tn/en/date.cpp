/*
 * Reads written dates, decades, quarters, eras and bare years as words. The entry point trims the
 * text and offers it to one helper per form, and the first result wins. The helpers share the
 * token readers for months, days and years, and most years go through one year reading, which the
 * address class also uses for house numbers. A helper that meets a part it cannot read gives
 * nothing, so the next form is tried.
 */
#include "normalization/src/tn/en/date.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/ordinal.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::date {

namespace {

// In calendar order, because month numbers index it as n - 1, and three-letter forms are matched
// against its prefixes.
constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",
                                                      "may",     "june",     "july",      "august",
                                                      "september", "october", "november", "december"};

std::string words(std::uint64_t n) { return number_to_words(static_cast<std::int64_t>(n)); }

// Read for any number, not from a table of the valid days: a bound check that lets a wrong day
// through shows as a wrong reading ("january zeroth"), never as a read outside a table.
std::string ordinal_word(std::uint32_t n) { return ordinal::number_to_ordinal_words(n); }

std::optional<std::string_view> month_num_name(std::uint32_t n) {
  // Keeps 0 and 13 from indexing outside the table.
  if (n < 1 || n > 12) return std::nullopt;
  return kMonths[n - 1];
}

// Month tokens compare in ASCII lower case: no non-ASCII character lower-cases into a letter
// of a month name, so this equals full Unicode lower-casing for every accepted token.
std::optional<std::string_view> parse_month(std::string_view token) {
  token = text::trim(token);
  while (!token.empty() && token.back() == '.') token.remove_suffix(1);
  const std::string lower = text::asciiLower(token);
  for (std::string_view month : kMonths) {
    // Accepts the full name or exactly its first three letters, so "jan" and "january" match but
    // "janu" does not.
    if (lower == month || (lower.size() == 3 && month.substr(0, 3) == lower)) return month;
  }
  // The one four-letter short form needs its own test; index 8 is september.
  if (lower == "sept") return kMonths[8];
  return std::nullopt;
}

// Reads "5" and "5th" alike as 5. The range 1 to 31 is the same for each month, as the month is
// not known here.
std::optional<std::uint32_t> parse_day(std::string_view token) {
  token = text::trim(token);
  for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
    while (text::endsWith(token, suffix)) token.remove_suffix(2);
  }
  const auto day = text::parseU32(token);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  return day;
}

// An unsigned 32-bit number with an optional leading "+".
std::optional<std::uint32_t> parseNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return text::parseU32(s);
}

std::optional<std::string> parse_year_field(std::string_view field) {
  if (!text::allDigits(field)) return std::nullopt;
  // A two-digit year with a leading zero is spelled by digit, since reading it as a number would
  // lose the zero; "24" gives "twenty four".
  if (field.size() == 2) {
    if (field.front() == '0') return spell_digits(field);
    return words(*text::parseU32(field));
  }
  // Four digits always fit in 32 bits, so the parsed value can be used without a check.
  if (field.size() == 4) return verbalize_year(*text::parseU32(field));
  return std::nullopt;
}

// Covers the words that can end a round decade, including "ten" for 1910, "hundred" for 1900 and
// "thousand" for 2000. Any other word gives nothing, and the decade declines.
std::optional<std::string> pluralize_decade_word(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kPlurals = {{
      {"ten", "tens"},         {"twenty", "twenties"},   {"thirty", "thirties"},
      {"forty", "forties"},    {"fifty", "fifties"},     {"sixty", "sixties"},
      {"seventy", "seventies"}, {"eighty", "eighties"},  {"ninety", "nineties"},
      {"hundred", "hundreds"}, {"thousand", "thousands"},
  }};
  for (const auto& [singular, plural] : kPlurals) {
    if (singular == word) return std::string(plural);
  }
  return std::nullopt;
}

std::string with_year(const std::string& phrase, const std::optional<std::string>& year, bool comma) {
  if (!year) return phrase;
  return phrase + (comma ? ", " : " ") + *year;
}

// Reads a month name with a day, in either order, and an optional year. The word order is kept:
// "Jan 5" gives "january fifth" and "5 Jan" gives "the fifth of january".
std::optional<std::string> parse_word_date(std::string_view s) {
  // Noted before commas are blanked out, so that "Jan 5, 2024" keeps a comma before the spoken
  // year.
  const bool comma = s.find(',') != std::string_view::npos;
  std::string spaced(s);
  for (char& c : spaced) {
    // Hyphens count as spaces, which lets "5-Jan-2024" be read here and not as a numeric date.
    if (c == ',' || c == '-') c = ' ';
  }
  const auto tokens = text::splitWhiteSpace(spaced);
  if (tokens.size() != 2 && tokens.size() != 3) return std::nullopt;
  std::optional<std::string> year;
  if (tokens.size() == 3) {
    std::string_view field = text::trim(tokens[2]);
    while (!field.empty() && field.back() == '.') field.remove_suffix(1);
    // The third token must be a four-digit year. This also turns away "2024-01-05", whose last
    // part has two digits, and leaves it to the numeric form.
    if (field.size() != 4 || !text::allDigits(field)) return std::nullopt;
    year = verbalize_year(*text::parseU32(field));
  }
  if (const auto month = parse_month(tokens[0])) {
    const auto day = parse_day(tokens[1]);
    if (!day) return std::nullopt;
    return with_year(std::string(*month) + " " + ordinal_word(*day), year, comma);
  }
  const auto day = parse_day(tokens[0]);
  const auto month = parse_month(tokens[1]);
  if (!day || !month) return std::nullopt;
  return with_year("the " + ordinal_word(*day) + " of " + std::string(*month), year, comma);
}

std::optional<std::string> parseDecade(std::string_view s) {
  std::string text(s);
  // Removes the space in "1980 s" so that both spellings take the same path.
  if (text::endsWith(text, " s")) text.erase(text.size() - 2, 1);
  // The length check leaves at least one character before the "s", which the look at the first
  // character below needs.
  if (text.size() <= 1 || text.back() != 's') return std::nullopt;
  std::string_view digits(text);
  digits.remove_suffix(1);
  if (digits.front() == '\'') digits.remove_prefix(1);
  if (!text::allDigits(digits)) return std::nullopt;
  if (digits.size() != 4 && digits.size() != 2) return std::nullopt;
  const std::uint32_t value = *text::parseU32(digits);
  if (digits.size() == 4) {
    // Only full decades from 1000 on are read: "1980s" passes and "1985s" declines.
    if (value < 1000 || value % 10 != 0) return std::nullopt;
    const std::string year = verbalize_year(value);
    const auto pieces = text::splitWhiteSpace(year);
    std::vector<std::string> out(pieces.begin(), pieces.end());
    const auto plural = pluralize_decade_word(out.back());
    if (!plural) return std::nullopt;
    // Only the last word becomes plural: "nineteen eighty" turns into "nineteen eighties".
    out.back() = *plural;
    return text::join(out, " ");
  }
  if (value % 10 != 0) return std::nullopt;
  // Two-digit decades drop the century, so "'80s" and "80s" both give "eighties".
  return pluralize_decade_word(words(value));
}

std::optional<std::string> parseNumericDate(std::string_view s) {
  char separator = 0;
  for (char candidate : {'/', '-', '.'}) {
    // Exactly two separators are needed to give the three parts indexed below. A slash is tried
    // before a hyphen, and a hyphen before a dot.
    if (std::count(s.begin(), s.end(), candidate) == 2) {
      separator = candidate;
      break;
    }
  }
  if (separator == 0) return std::nullopt;
  const auto parts = text::splitAll(s, separator);
  const std::string_view a = text::trim(parts[0]);
  const std::string_view b = text::trim(parts[1]);
  const std::string_view c = text::trim(parts[2]);
  // A month name in first place settles the order as month, day, year: "jan/05/24" gives "january
  // fifth twenty four".
  if (const auto month = parse_month(a)) {
    const auto day = parse_day(b);
    const auto year = parse_year_field(c);
    if (!day || !year) return std::nullopt;
    return std::string(*month) + " " + ordinal_word(*day) + " " + *year;
  }
  // Four characters in first place mean year, month, day: "2024-01-05" gives "january fifth twenty
  // twenty four".
  if (a.size() == 4) {
    if (!text::allDigits(a)) return std::nullopt;
    const auto monthNumber = parseNumber(b);
    const auto month = monthNumber ? month_num_name(*monthNumber) : std::nullopt;
    const auto day = parse_day(c);
    if (!month || !day) return std::nullopt;
    return std::string(*month) + " " + ordinal_word(*day) + " " + verbalize_year(*text::parseU32(a));
  }
  const auto year = parse_year_field(c);
  const auto first = parseNumber(a);
  const auto second = parseNumber(b);
  if (!year || !first || !second) return std::nullopt;
  // A first number above 12 cannot be a month, so "25/12/2024" is read day first. The range checks
  // also make sure that the month lookup has a value.
  if (*first >= 13 && *first <= 31 && *second >= 1 && *second <= 12) {
    return "the " + ordinal_word(*first) + " of " + std::string(*month_num_name(*second)) + " " + *year;
  }
  // When both orders would fit, the month comes first: "05/06/2024" is "may sixth".
  if (*first >= 1 && *first <= 12 && *second >= 1 && *second <= 31) {
    return std::string(*month_num_name(*first)) + " " + ordinal_word(*second) + " " + *year;
  }
  return std::nullopt;
}

std::optional<std::string> parseQuarter(std::string_view s) {
  // The quarter number stands before the Q and the year after it: "1Q24" gives "the first quarter
  // of twenty four".
  const std::size_t q = s.find_first_of("Qq");
  if (q == std::string_view::npos) return std::nullopt;
  const auto quarter = parseNumber(text::trim(s.substr(0, q)));
  const std::string_view year = text::trim(s.substr(q + 1));
  if (!quarter || *quarter < 1 || *quarter > 4) return std::nullopt;
  if ((year.size() != 2 && year.size() != 4) || !text::allDigits(year)) return std::nullopt;
  return "the " + ordinal_word(*quarter) + " quarter of " + verbalize_year(*text::parseU32(year));
}

// Era words compare in ASCII upper case: no non-ASCII character upper-cases into A, D, B or C.
std::optional<std::string> parseEra(std::string_view s) {
  // Splits at the last space, so the era is the final word. Dots are dropped from it: "44 B.C."
  // gives "forty four BC".
  const std::size_t space = s.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string era = text::removeChar(text::asciiUpper(text::trim(s.substr(space + 1))), '.');
  if (era != "AD" && era != "BC") return std::nullopt;
  const auto year = text::parseU32(text::trim(s.substr(0, space)));
  if (!year) return std::nullopt;
  return verbalize_year(*year) + " " + era;
}

std::optional<std::string> parseBareYear(std::string_view s) {
  if (s.size() != 4 || !text::allDigits(s)) return std::nullopt;
  const std::uint32_t year = *text::parseU32(s);
  // Four digits alone may be a plain quantity, so only 1000 to 2099 count as a year here, and
  // round hundreds such as 1900 are left to other classes.
  if (year < 1000 || year > 2099 || year % 100 == 0) return std::nullopt;
  return verbalize_year(year);
}

}  // namespace

// Reads a number in year style, as a hundreds part and a two-digit rest: 905 gives "nine oh five"
// and 1984 gives "nineteen eighty four". It accepts any 32-bit value because house numbers come
// through here too.
std::string verbalize_year(std::uint32_t y) {
  if (y == 0) return "zero";
  if (y <= 99) return words(y);
  const std::uint32_t r = y % 100;
  if (y <= 999) {
    const std::uint32_t h = y / 100;
    if (r == 0) return words(h) + " hundred";
    if (r >= 10) return words(h) + " " + words(r);
    return words(h) + " oh " + words(r);
  }
  // Whole thousands must be kept out of this line: 1900 is "nineteen hundred", but 2000 goes on to
  // "two thousand".
  if (r == 0 && y % 1000 != 0) return words(y / 100) + " hundred";
  if (r == 0) return words(y / 1000) + " thousand";
  // Must come before the general case, which would read 2005 as "twenty oh five".
  if (y >= 2001 && y <= 2009) return "two thousand " + words(r);
  // The first part may have more than two digits: 12345 is read as 123 followed by 45.
  if (r >= 10) return words(y / 100) + " " + words(r);
  return words(y / 100) + " oh " + words(r);
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.empty()) return std::nullopt;
  if (auto reading = parseDecade(s)) return reading;
  if (s.size() > 3 && text::startsWith(s, "the ")) {
    // Drops a typed "the" only when the rest reads day first, because that reading brings its own
    // "the": "the 5 Jan" gives "the fifth of january". A month-first rest is rejected here, so the
    // article is not silently lost.
    if (auto reading = parse_word_date(s.substr(4)); reading && text::startsWith(*reading, "the ")) return reading;
  }
  if (auto reading = parse_word_date(s)) return reading;
  if (auto reading = parseNumericDate(s)) return reading;
  if (auto reading = parseQuarter(s)) return reading;
  if (auto reading = parseEra(s)) return reading;
  return parseBareYear(s);
}

}  // namespace tn::en::date
