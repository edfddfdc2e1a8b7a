/*
 * Turns written English into words through a fixed chain of rewrites: punctuation, then
 * abbreviations, then numbers, each taking the whole string the one before produced. Within the
 * number stage the special notations run before the plain digit rule, which would otherwise
 * consume their digits. Money, decimals and percentages keep digits and only add words, leaving
 * the spelling to that last rule, while fractions and ordinals are worded at once through
 * cardinalWords and ordinalize. The shared state is two sets of compiled patterns, constant once
 * built.
 */
#include "speech/tts/luxtts/frontend/LuxTtsEnglishNormalizer.hpp"

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "speech/foundation/StringUtils.hpp"
#include "speech/text/IcuRegex.hpp"

namespace vocastrand::luxtts::LuxTtsEnglishNormalizer {

namespace {

using text::IcuRegex;

// The search resumes after the inserted text, so a replacement that contains `from` is not matched
// again. `from` must not be empty, because find would then succeed at each position and the loop
// would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string without(std::string_view text, char removed) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c != removed) kept += c;
  }
  return kept;
}

// A digit run as a signed 64-bit integer; none when it is empty, not decimal or out of range.
std::optional<std::int64_t> integerOf(std::string_view digits) { return StringUtils::parseDecimalInteger(digits); }

constexpr std::array<const char*, 20> onesWords = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The first two entries are placeholders: this table is read just for 20 to 99, where n / 10 is 2
// to 9.
constexpr std::array<const char*, 10> tensWords = {"", "", "twenty", "thirty", "forty", "fifty",
                                                   "sixty", "seventy", "eighty", "ninety"};

// Works on the magnitude so that the most negative 64-bit value has one too.
std::string magnitudeWords(std::uint64_t n) {
  // "zero" appears only when the whole number is 0. The callers below skip a remainder of 0, so
  // 100 gives "one hundred" with nothing after it.
  if (n < 20) return onesWords[n];
  if (n < 100) {
    std::string words = tensWords[n / 10];
    if (n % 10 != 0) words += std::string("-") + onesWords[n % 10];
    return words;
  }
  if (n < 1000) {
    std::string words = std::string(onesWords[n / 100]) + " hundred";
    if (n % 100 != 0) words += " " + magnitudeWords(n % 100);
    return words;
  }
  static constexpr std::array<std::pair<std::uint64_t, const char*>, 4> scales = {{
      {1'000'000'000'000ULL, "trillion"},
      {1'000'000'000ULL, "billion"},
      {1'000'000ULL, "million"},
      {1'000ULL, "thousand"},
  }};
  std::vector<std::string> parts;
  // The scales must stay in falling order, since each step leaves only the remainder for the next.
  // 2000015 yields "two million", skips the thousands and ends with 15: "two million, fifteen".
  for (const auto& [scale, word] : scales) {
    if (n >= scale) {
      // Trillion is the largest scale, so its count can exceed 999; the recursion words it too, as
      // in "five thousand trillion".
      parts.push_back(magnitudeWords(n / scale) + " " + word);
      n %= scale;
    }
  }
  if (n > 0) parts.push_back(magnitudeWords(n));
  std::string words;
  for (const std::string& part : parts) {
    if (!words.empty()) words += ", ";
    words += part;
  }
  return words;
}

// Splits the amount at its dots and names the parts that are not zero. "12.50" becomes " 12
// dollars, 50 cents ", with the digits left for numberRe. In ".50" the empty first piece counts as
// 0 dollars, so only the cents are named.
std::string expandDollars(const std::string& amount) {
  std::vector<std::string> pieces{""};
  for (char c : amount) {
    if (c == '.') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  // More than one dot gives no dollar and cent split, so the amount stays as written with the unit
  // behind it.
  if (pieces.size() > 2) return " " + amount + " dollars ";
  const std::int64_t dollars = integerOf(pieces[0]).value_or(0);
  const std::int64_t cents = pieces.size() == 2 ? integerOf(pieces[1]).value_or(0) : 0;
  const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
  const std::string centUnit = cents == 1 ? "cent" : "cents";
  if (dollars != 0 && cents != 0) {
    return " " + std::to_string(dollars) + " " + dollarUnit + ", " + std::to_string(cents) + " " + centUnit + " ";
  }
  if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarUnit + " ";
  if (cents != 0) return " " + std::to_string(cents) + " " + centUnit + " ";
  return " zero dollars ";
}

// Halves and quarters are handled apart because ordinalize would turn 2 and 4 into "second" and
// "fourth": 3/4 reads "three quarters". With a numerator of 1, other denominators become ordinals,
// so 1/21 reads "one twenty-first".
std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
  if (numerator == 1) {
    if (denominator == 2) return " one half ";
    if (denominator == 4) return " one quarter ";
    return " one " + ordinalize(cardinalWords(denominator)) + " ";
  }
  if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
  if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
  return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

// Years read in pairs from 1001 to 2999; other numbers as cardinals.
std::string expandNumber(std::int64_t n) {
  // 2000 to 2009 are taken out first, since the pair reading below would make 2000 "twenty
  // hundred" and 2005 "twenty oh five".
  if (n == 2000) return " two thousand ";
  if (n >= 2001 && n <= 2009) return " two thousand " + cardinalWords(n % 100) + " ";
  if (n >= 1001 && n <= 2999) {
    // 1984 splits into 19 and 84, "nineteen eighty-four"; 1905 has a rest below 10 and reads
    // "nineteen oh five"; 1900 reads "nineteen hundred".
    const std::int64_t century = n / 100;
    const std::int64_t rest = n % 100;
    if (rest == 0) return " " + cardinalWords(century) + " hundred ";
    if (rest >= 10) return " " + cardinalWords(century) + " " + cardinalWords(rest) + " ";
    return " " + cardinalWords(century) + " oh " + cardinalWords(rest) + " ";
  }
  return " " + cardinalWords(n) + " ";
}

// A digit run too long for 64 bits is read one digit at a time, never as a made-up value.
std::string expandDigitRun(const std::string& digits) {
  // numberRe passes only ASCII digits, so the parse fails just for values past the signed 64-bit
  // range, such as twenty nines, and digit - '0' below stays within 0 to 9.
  if (const auto n = integerOf(digits)) return expandNumber(*n);
  std::string words = " ";
  for (char digit : digits) words += std::string(onesWords[static_cast<std::size_t>(digit - '0')]) + " ";
  return words;
}

struct Abbreviation {
  std::unique_ptr<IcuRegex> pattern;
  std::string expansion;
};

const std::vector<Abbreviation>& abbreviations() {
  static const std::vector<Abbreviation> table = [] {
    static constexpr std::array<std::pair<const char*, const char*>, 20> pairs = {{
        {"mrs", "misess"}, {"mr", "mister"}, {"dr", "doctor"}, {"st", "saint"}, {"co", "company"},
        {"jr", "junior"}, {"maj", "major"}, {"gen", "general"}, {"drs", "doctors"}, {"rev", "reverend"},
        {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"}, {"capt", "captain"}, {"esq", "esquire"},
        {"ltd", "limited"}, {"col", "colonel"}, {"ft", "fort"}, {"etc", "et cetera"}, {"btw", "by the way"},
    }};
    std::vector<Abbreviation> built;
    for (const auto& [abbreviation, expansion] : pairs) {
      // The word boundaries keep "mr" from matching inside "mrs". They also spare the "st" of
      // "1st", because a digit counts as a word character, so the suffix is still there for
      // ordinalRe.
      built.push_back({std::make_unique<IcuRegex>(std::string("\\b") + abbreviation + "\\b", IcuRegex::caseInsensitive),
                       expansion});
    }
    return built;
  }();
  return table;
}

struct NumberPatterns {
  // Commas inside proper thousands groups only: "1,000,000" loses them, "1,2,3" keeps them.
  IcuRegex commaNumberRe{"(?<![0-9,])([0-9]{1,3}(?:,[0-9]{3})+)(?![0-9])"};
  IcuRegex poundsRe{"£([0-9\\,]*[0-9]+)"};
  // The match must end on a digit, so in "$5." the final dot stays in the text as punctuation.
  IcuRegex dollarsRe{"\\$([0-9\\.\\,]*[0-9]+)"};
  IcuRegex fractionRe{"([0-9]+)/([0-9]+)"};
  IcuRegex decimalRe{"([0-9]+\\.[0-9]+)"};
  IcuRegex percentRe{"([0-9\\.\\,]*[0-9]+%)"};
  IcuRegex ordinalRe{"[0-9]+(st|nd|rd|th)"};
  IcuRegex numberRe{"[0-9]+"};
};

const NumberPatterns& numberPatterns() {
  static const NumberPatterns patterns;
  return patterns;
}

}  // namespace

std::string normalize(std::string_view text) { return normalizeNumbers(expandAbbreviations(mapPunctuations(text))); }

std::string mapPunctuations(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> table = {{
      {"，", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"}, {"、", ","}, {"‘", "'"},
      {"“", "\""}, {"”", "\""}, {"’", "'"}, {"⋯", "…"}, {"···", "…"}, {"・・・", "…"}, {"...", "…"},
  }};
  std::string mapped(text);
  // The order of the table matters: "。。。" first becomes "..." through the second entry, and the
  // last entry then makes it a single "…".
  for (const auto& [from, to] : table) replaceAll(mapped, from, to);
  return mapped;
}

std::string expandAbbreviations(std::string_view text) {
  std::string expanded(text);
  // Each pattern runs over text already expanded by the earlier ones, so an expansion must not
  // contain a later abbreviation as a whole word.
  for (const Abbreviation& abbreviation : abbreviations()) {
    expanded = abbreviation.pattern->rewrite(expanded, [&](const std::vector<std::string>&) {
      return std::optional<std::string>(abbreviation.expansion);
    });
  }
  return expanded;
}

std::string normalizeNumbers(std::string_view input) {
  const NumberPatterns& p = numberPatterns();
  using Captures = std::vector<std::string>;
  // Grouping commas go first so that later patterns see one digit run. Left in, "1,000" would
  // reach numberRe as 1 and 000 and read "one" and "zero".
  std::string text = p.commaNumberRe.rewrite(input, [](const Captures& g) { return std::optional(without(g[1], ',')); });
  text = p.poundsRe.rewrite(text, [](const Captures& g) { return std::optional(g[1] + " pounds"); });
  // Money must precede the decimal rule, which would otherwise turn the dot of "$5.50" into
  // "point" before the cents could be split off.
  text = p.dollarsRe.rewrite(text, [](const Captures& g) { return std::optional(expandDollars(g[1])); });
  text = p.fractionRe.rewrite(text, [](const Captures& g) {
    return std::optional(expandFraction(integerOf(g[1]).value_or(0), integerOf(g[2]).value_or(1)));
  });
  // numberRe puts spaces around its words, so a dot left in "2.5" would stand alone and look like
  // the end of a sentence. Here it becomes "2 point 5" first.
  text = p.decimalRe.rewrite(text, [](const Captures& g) {
    std::string decimal = g[1];
    replaceAll(decimal, ".", " point ");
    return std::optional(decimal);
  });
  text = p.percentRe.rewrite(text, [](const Captures& g) {
    std::string percent = g[1];
    replaceAll(percent, "%", " percent");
    return std::optional(percent);
  });
  // Ordinals must precede numberRe, which would take the 21 out of "21st" and leave a stray "st".
  text = p.ordinalRe.rewrite(text, [](const Captures& g) { return std::optional(" " + ordinalWords(g[0]) + " "); });
  return p.numberRe.rewrite(text, [](const Captures& g) { return std::optional(expandDigitRun(g[0])); });
}

std::string cardinalWords(std::int64_t n) {
  // The subtraction is done unsigned because negating the lowest 64-bit value as a signed number
  // would overflow. For -5 it wraps round to 5.
  if (n < 0) return "minus " + magnitudeWords(0 - static_cast<std::uint64_t>(n));
  return magnitudeWords(static_cast<std::uint64_t>(n));
}

std::string ordinalize(std::string_view words) {
  // Only the last word changes, and the cut keeps its separator in the head: "twenty-one" splits
  // into "twenty-" and "one".
  const std::size_t cut = words.find_last_of(" -");
  const std::string_view head = cut == std::string_view::npos ? std::string_view() : words.substr(0, cut + 1);
  const std::string last(cut == std::string_view::npos ? words : words.substr(cut + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregular = {{
      {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"},
  }};
  for (const auto& [cardinal, ordinal] : irregular) {
    if (last == cardinal) return std::string(head) + std::string(ordinal);
  }
  // Tens change their ending, "twenty" to "twentieth"; the remaining words just take "th", as in
  // "hundredth".
  if (!last.empty() && last.back() == 'y') return std::string(head) + last.substr(0, last.size() - 1) + "ieth";
  return std::string(head) + last + "th";
}

std::string ordinalWords(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const auto n = integerOf(text.substr(0, digits));
  // Reached with no leading digit or too large a number. In normalizeNumbers the digits of such a
  // number then go to numberRe, which reads them one by one.
  if (!n) return std::string(text);
  return ordinalize(cardinalWords(*n));
}

}  // namespace vocastrand::luxtts::LuxTtsEnglishNormalizer
