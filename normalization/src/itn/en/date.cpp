/*
 * Turns a spoken date into its written form by trying one pattern after another: quarter, era,
 * decade, day before month, month first and bare year. Matching is done on a lower-cased copy,
 * while month names are taken from the typed words so that their case survives. Most patterns
 * leave the year to parse_year_number, which has its own rules for thousands and for century pairs
 * such as "nineteen eighty". A pattern that does not fit returns nothing, and parse moves on to
 * the next.
 */
#include "normalization/src/itn/en/date.hpp"

#include <array>
#include <vector>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/ordinal.hpp"
#include "normalization/src/itn/en/text.hpp"

namespace itn::en::date {

namespace {

using Words = std::vector<std::string_view>;

constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",
                                                      "may",     "june",     "july",      "august",
                                                      "september", "october", "november", "december"};

// The first half of a year said in two parts: "nineteen" gives 1900 and "twenty" gives 2000. "ten"
// is left out, so it opens no century here.
std::optional<std::int64_t> centuryValue(std::string_view word) {
  const auto value = cardinal::ones_value(word);
  if (value && *value >= 11 && *value <= 19) return *value * 100;
  if (word == "twenty") return 2000;
  return std::nullopt;
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> list) {
  for (const std::string_view item : list) {
    if (word == item) return true;
  }
  return false;
}

// "ten" counts too, which lets "twenty ten" pass as a year in bareYear.
bool isTeen(std::string_view word) {
  const auto value = cardinal::ones_value(word);
  return value && *value >= 10 && *value <= 19;
}

// The digits of a written ordinal ("21st" -> "21").
std::string digitsOf(const std::string& ordinalText) {
  std::string digits;
  for (const char c : ordinalText) {
    if (text::isAsciiDigit(c) || c == '-') digits.push_back(c);
  }
  return digits;
}

// The first typed word whose lower-case form is the month word, else the month word itself.
std::string monthText(const Words& typedWords, std::string_view month) {
  for (const std::string_view word : typedWords) {
    if (text::lower(word) == month) return std::string(word);
  }
  return std::string(month);
}

std::optional<std::string> quarter(std::string_view s) {
  constexpr std::array<std::string_view, 4> kPrefixes = {"first quarter of ", "second quarter of ",
                                                         "third quarter of ", "fourth quarter of "};
  // The shortest prefix has 17 characters, its final space included, so a text of 16 or fewer
  // cannot match one.
  if (s.size() <= 16) return std::nullopt;
  for (std::size_t i = 0; i < kPrefixes.size(); ++i) {
    if (!text::startsWith(s, kPrefixes[i])) continue;
    const auto year = parse_year_number(s.substr(kPrefixes[i].size()));
    if (!year) return std::nullopt;
    return "Q" + std::to_string(i + 1) + " " + std::to_string(*year);
  }
  return std::nullopt;
}

std::optional<std::string> era(std::string_view s) {
  constexpr std::array<std::string_view, 4> kSuffixes = {" b c", " bc", " a d", " ad"};
  for (const std::string_view suffix : kSuffixes) {
    if (!text::endsWith(s, suffix)) continue;
    const std::string_view number = s.substr(0, s.size() - suffix.size());
    const Words words = text::splitWhiteSpace(number);
    std::optional<std::int64_t> value;
    if (words.size() >= 2) {
      const auto first = cardinal::words_to_int64(words[0]);
      const auto rest = cardinal::words_to_int64(text::joinWords(words, 1));
      // A first word of 1 to 99 with a rest of at most 99 counts as hundreds: "ten sixty six"
      // gives 10 * 100 + 66 = 1066. In "three hundred" the rest reads as 100, so the pair is
      // refused and the whole is read as 300 below.
      if (first && *first >= 1 && *first <= 99 && rest && *rest <= 99) value = *first * 100 + *rest;
    }
    if (!value) value = cardinal::words_to_int64(number);
    if (!value) return std::nullopt;
    const std::string eraText = text::asciiUpper(text::removeChar(suffix, ' '));
    return std::to_string(*value) + eraText;
  }
  return std::nullopt;
}

std::optional<std::string> decade(std::string_view s) {
  constexpr std::array<std::string_view, 8> kDecades = {"twenties", "thirties", "forties",  "fifties",
                                                        "sixties",  "seventies", "eighties", "nineties"};
  for (std::size_t i = 0; i < kDecades.size(); ++i) {
    if (!text::endsWith(s, kDecades[i])) continue;
    // The table starts at the twenties, hence the 2: "eighties" is at index 6 and gives 80.
    const std::string decadeNumber = std::to_string((i + 2) * 10);
    const std::string_view prefix = text::trim(s.substr(0, s.size() - kDecades[i].size()));
    if (prefix.empty()) return decadeNumber + "s";
    std::optional<std::int64_t> prefixValue;
    if (prefix == "twenty one") {
      prefixValue = 21;
    } else if (isTeen(prefix)) {
      prefixValue = cardinal::ones_value(prefix);
    } else if (prefix == "twenty") {
      prefixValue = 20;
    }
    if (!prefixValue) return std::nullopt;
    // The two numbers are joined as text, not added: "nineteen eighties" is "19", "80" and "s", so
    // "1980s".
    return std::to_string(*prefixValue) + decadeNumber + "s";
  }
  return std::nullopt;
}

std::optional<std::string> dayOfMonthFirst(std::string_view s, const Words& typedWords) {
  if (!text::startsWith(s, "the ")) return std::nullopt;
  const std::string_view rest = s.substr(4);
  const std::size_t at = rest.find(" of ");
  if (at == std::string_view::npos) return std::nullopt;
  const auto ordinalText = ordinal::parse(rest.substr(0, at));
  if (!ordinalText) return std::nullopt;
  const Words monthWords = text::splitWhiteSpace(rest.substr(at + 4));
  // Only the first word after " of " may be the month; whatever follows it has to read as a year,
  // or the whole pattern fails.
  if (monthWords.empty() || !find_month(monthWords[0])) return std::nullopt;
  const std::string day = digitsOf(*ordinalText);
  const std::string month = monthText(typedWords, monthWords[0]);
  if (monthWords.size() == 1) return day + " " + month;
  const auto year = parse_year_number(text::joinWords(monthWords, 1));
  if (!year) return std::nullopt;
  return day + " " + month + " " + std::to_string(*year);
}

std::optional<std::string> monthFirst(const Words& words, const Words& typedWords) {
  if (words.size() < 2 || !find_month(words[0])) return std::nullopt;
  // Both lists have the same length, which parse checks before the call, so index 0 is the same
  // word in its typed case.
  const std::string month(typedWords[0]);
  // The year is tried before the day, so "may twenty twenty" is "may 2020". With "may five twenty
  // twenty" the rest reads as the digits 52020, which is beyond the year range, and the day
  // readings below get their turn.
  if (const auto year = parse_year_number(text::joinWords(words, 1))) return month + " " + std::to_string(*year);
  // The ordinal may span one to three words after the month. In "january twenty first twenty
  // twenty" the span "twenty first" gives 21 and the remaining words give 2020. When the remaining
  // words are no year, a longer span is tried.
  for (std::size_t k = 1; k <= 3 && 1 + k <= words.size(); ++k) {
    const auto ordinalText = ordinal::parse(text::joinWords(words, 1, 1 + k));
    if (!ordinalText) continue;
    const std::string day = digitsOf(*ordinalText);
    if (1 + k == words.size()) return month + " " + day;
    if (const auto year = parse_year_number(text::joinWords(words, 1 + k))) {
      return month + " " + day + " " + std::to_string(*year);
    }
  }
  // A cardinal day is a single word from 1 to 31; everything after it must be the year.
  const auto day = cardinal::words_to_int64(words[1]);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  if (words.size() == 2) return month + " " + std::to_string(*day);
  const auto year = parse_year_number(text::joinWords(words, 2));
  if (!year) return std::nullopt;
  return month + " " + std::to_string(*day) + " " + std::to_string(*year);
}

std::optional<std::string> bareYear(std::string_view s, const Words& words) {
  const auto asYear = [&]() -> std::optional<std::string> {
    const auto year = parse_year_number(s);
    if (!year) return std::nullopt;
    return std::to_string(*year);
  };
  // Both phrases are 12 characters long. They skip the word checks below, so "two thousand" alone
  // is read as the year 2000.
  if (s.size() >= 12 && (text::startsWith(s, "two thousand") || text::startsWith(s, "one thousand"))) return asYear();
  const std::initializer_list<std::string_view> kLeads = {"eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                                            "sixteen", "seventeen", "eighteen", "nineteen"};
  if (words.size() == 2) {
    const bool teenSecond = isTeen(words[1]);
    // Two words are easily a plain number, so "twenty" needs a teen after it: "twenty nineteen" is
    // 2019, but "twenty five" is left alone. The other leads also take a tens word, as in
    // "nineteen eighty".
    const bool passes = words[0] == "twenty" ? teenSecond
                                             : isOneOf(words[0], kLeads) && (teenSecond || cardinal::tens_value(words[1]));
    return passes ? asYear() : std::nullopt;
  }
  if (words.size() >= 3 && (isOneOf(words[0], kLeads) || words[0] == "twenty")) return asYear();
  return std::nullopt;
}

}  // namespace

// Matches exactly, so the word must be lower-case already. The returned view points into the
// constant table and does not depend on the argument's lifetime.
std::optional<std::string_view> find_month(std::string_view word) {
  for (const std::string_view month : kMonths) {
    if (word == month) return month;
  }
  return std::nullopt;
}

// Expects lower-case words, since the prefixes and century words are compared exactly.
std::optional<std::int64_t> parse_year_number(std::string_view input) {
  const Words words = text::splitWhiteSpace(input);
  if (words.empty()) return std::nullopt;
  if (input.size() >= 12 && text::startsWith(input, "two thousand")) {
    std::string_view rest = text::trim(input.substr(12));
    // Removes the joining word, so "two thousand and five" leaves "five" and gives 2005.
    rest = text::trim(text::stripLeadingRepeats(rest, "and "));
    if (rest.empty()) return 2000;
    const auto value = cardinal::words_to_int64(rest);
    if (!value) return std::nullopt;
    return 2000 + *value;
  }
  if (input.size() >= 12 && text::startsWith(input, "one thousand")) {
    const std::string_view rest = text::trim(input.substr(12));
    if (rest.empty()) return 1000;
    const auto value = cardinal::words_to_int64(rest);
    if (!value) return std::nullopt;
    return 1000 + *value;
  }
  if (words.size() >= 2) {
    if (const auto base = centuryValue(words[0])) {
      const std::string rest = text::joinWords(words, 1);
      // "oh" stands for the zero in the tens place: "nineteen oh five" is 1900 + 5 = 1905.
      if (rest.size() > 2 && text::startsWith(rest, "oh ")) {
        const auto value = cardinal::words_to_int64(std::string_view(rest).substr(3));
        if (!value) return std::nullopt;
        return *base + *value;
      }
      if (text::startsWith(rest, "o ")) {
        const auto value = cardinal::words_to_int64(std::string_view(rest).substr(2));
        if (!value) return std::nullopt;
        return *base + *value;
      }
      // The limit keeps "nineteen hundred" out: its rest reads as 100, so the whole phrase goes to
      // the plain reading below, which gives 1900.
      if (const auto value = cardinal::words_to_int64(rest); value && *value < 100) return *base + *value;
    }
  }
  const auto value = cardinal::words_to_int64(input);
  // Only three and four digit values count as years here: "seven fifty" gives 750, while "eighty
  // five" gives nothing.
  if (value && *value >= 100 && *value <= 9999) return value;
  return std::nullopt;
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view typed = text::trim(input);
  const std::string lowered = text::lower(typed);
  // The views in s and words point into lowered, which must therefore live until the last pattern
  // has run.
  const std::string_view s = lowered;
  const Words words = text::splitWhiteSpace(s);
  const Words typedWords = text::splitWhiteSpace(typed);
  if (auto result = quarter(s)) return result;
  if (auto result = era(s)) return result;
  if (auto result = decade(s)) return result;
  if (auto result = dayOfMonthFirst(s, typedWords)) return result;
  // monthFirst pairs lower-case and typed words by index, which needs equal counts.
  if (words.size() == typedWords.size()) {
    if (auto result = monthFirst(words, typedWords)) return result;
  }
  return bareYear(s, words);
}

}  // namespace itn::en::date
