/*
 * Turns a currency sign and an amount into spoken words. The public parse first peels off a known
 * period after a slash by calling itself on the part before it, then finds the currency by its
 * leading sign and tries a scaled amount before a plain one. Text that does not fit gives an empty
 * result, which passes up to the caller. The helpers share only views into the input and a
 * constant currency table.
 */
#include "normalization/src/tn/en/money.hpp"

#include <array>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::money {

namespace {

// The minor words name hundredths of the major unit, because plainAmount brings one or two
// decimals to that size for whichever currency it is given.
struct Currency {
  std::string_view symbol;
  std::string_view majorSingular;
  std::string_view majorPlural;
  std::string_view minorSingular;
  std::string_view minorPlural;
};

constexpr std::array<Currency, 6> kCurrencies = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\u20AC", "euro", "euros", "cent", "cents"},
    {"\u00A3", "pound", "pounds", "penny", "pence"},
    {"\u00A5", "yen", "yen", "sen", "sen"},
    {"\u20A9", "won", "won", "jeon", "jeon"},
}};

// The match is exact and case-sensitive. An unknown abbreviation gives an empty view, and parse
// then goes on with the slash still in the text.
std::string_view periodWord(std::string_view abbreviation) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPeriods = {{
      {"d", "day"}, {"mo", "month"}, {"yr", "year"}, {"wk", "week"},
      {"hr", "hour"}, {"sec", "second"}, {"min", "minute"},
  }};
  for (const auto& [written, spoken] : kPeriods) {
    if (written == abbreviation) return spoken;
  }
  return {};
}

// Looks at the characters only, not at their order or number, so an empty view passes and callers
// test for emptiness themselves.
bool isAmount(std::string_view s) {
  for (char c : s) {
    if (!text::isAsciiDigit(c) && c != ',' && c != '.') return false;
  }
  return true;
}

std::optional<std::int64_t> readInteger(std::string_view s) { return text::parseI64(text::removeChar(s, ',')); }

// Splits a trailing scale word or letter off the amount; an empty view when there is none.
std::string_view splitScale(std::string_view amount, std::string_view& number) {
  static constexpr std::array<std::string_view, 4> kWords = {"trillion", "billion", "million", "thousand"};
  for (std::string_view word : kWords) {
    if (!text::endsWith(amount, word)) continue;
    const std::string_view n = text::trimEnd(amount.substr(0, amount.size() - word.size()));
    // What precedes the word must be a bare amount: "2.5 million" leaves "2.5" once the space is
    // trimmed.
    if (!n.empty() && isAmount(n)) {
      number = n;
      return word;
    }
  }
  const std::string_view n = text::trimEnd(amount.substr(0, amount.size() - 1));
  if (n.empty() || !isAmount(n)) return {};
  // `number` can be set although the result is empty: for "1.50" the rest "1.5" passes and the
  // final '0' reaches the default case. Use it only after a non-empty result.
  number = n;
  switch (amount.back()) {
    case 't': case 'T': return "trillion";
    case 'b': case 'B': return "billion";
    case 'm': case 'M': return "million";
    case 'k': case 'K': return "thousand";
    default: return {};
  }
}

// Decimals are spelled digit by digit and the plural is used even for one: "2.25" with "million"
// gives "two point two five million dollars", "1" gives "one million dollars".
std::optional<std::string> scaledAmount(std::string_view number, std::string_view scale, const Currency& currency) {
  const std::string tail = " " + std::string(scale) + " " + std::string(currency.majorPlural);
  const std::size_t point = number.find('.');
  if (point == std::string_view::npos) {
    const auto value = readInteger(number);
    if (!value) return std::nullopt;
    return number_to_words(*value) + tail;
  }
  const auto value = readInteger(number.substr(0, point));
  if (!value) return std::nullopt;
  return number_to_words(*value) + " point " + spell_digits(number.substr(point + 1)) + tail;
}

std::string unitWords(std::int64_t n, std::string_view singular, std::string_view plural) {
  if (n == 1) return "one " + std::string(singular);
  return amount_words(n) + " " + std::string(plural);
}

std::optional<std::string> plainAmount(std::string_view amount, const Currency& currency) {
  const std::size_t point = amount.find('.');
  if (point == std::string_view::npos) {
    const auto value = readInteger(amount);
    if (!value) return std::nullopt;
    return unitWords(*value, currency.majorSingular, currency.majorPlural);
  }
  const std::string major = text::removeChar(amount.substr(0, point), ',');
  const std::string_view minor = amount.substr(point + 1);
  // Trailing zeros do not change the value, so they must not count as decimals: "1.500" keeps one
  // digit and reads as fifty cents, while "1.255" keeps three and takes the branch below.
  std::string_view significant = minor;
  while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);
  if (significant.size() >= 3) {
    // More than two decimals are read digit by digit.
    const std::string tail = spell_digits(minor) + " " + std::string(currency.majorPlural);
    if (major.empty()) return "point " + tail;
    const auto value = text::parseI64(major);
    if (!value) return std::nullopt;
    return amount_words(*value) + " point " + tail;
  }
  std::int64_t majorValue = 0;
  if (!major.empty()) {
    const auto value = text::parseI64(major);
    if (!value) return std::nullopt;
    majorValue = *value;
  }
  std::int64_t minorValue = 0;
  if (significant.size() == 1) {
    // isAmount also lets commas and points through, so the digit is checked before the
    // subtraction.
    if (!text::isAsciiDigit(significant.front())) return std::nullopt;
    // A lone digit stands for tenths: "1.5" and "1.50" both give 5 * 10 = 50, while "1.05" keeps
    // "05" and gives 5 in the next branch.
    minorValue = (significant.front() - '0') * 10;
  } else if (significant.size() == 2) {
    const auto value = text::parseI64(significant);
    if (!value) return std::nullopt;
    minorValue = *value;
  }
  // With both parts zero the steps below would append nothing and return an empty string.
  if (majorValue == 0 && minorValue == 0) return "zero " + std::string(currency.majorPlural);
  std::string out;
  // A zero major part is left out, so "$0.50" reads "fifty cents".
  if (majorValue != 0) out = unitWords(majorValue, currency.majorSingular, currency.majorPlural);
  if (minorValue != 0) {
    if (!out.empty()) out.push_back(' ');
    out += unitWords(minorValue, currency.minorSingular, currency.minorPlural);
  }
  return out;
}

}  // namespace

// number_to_words_and puts no "and" between a scale word and a rest below 100, so that case is
// joined here: 1005 splits into 1000 and 5 and gives "one thousand and five". For 1250 the rest
// 250 brings its own "and": "one thousand two hundred and fifty".
std::string amount_words(std::int64_t n) {
  if (n < 1) return number_to_words(n);
  if (n < 1000) return *number_to_words_and(static_cast<u128>(n));
  const std::int64_t r = n % 1000;
  const std::string h = number_to_words(n - r);
  if (r == 0) return h;
  if (r < 100) return h + " and " + number_to_words(r);
  return h + " " + *number_to_words_and(static_cast<u128>(r));
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view t = text::trim(input);
  if (t.empty()) return std::nullopt;
  if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
    const std::string_view period = periodWord(text::trim(t.substr(slash + 1)));
    if (!period.empty()) {
      // An unreadable left side does not end the parse here; control falls through to the currency
      // search on the whole text.
      if (auto reading = parse(text::trim(t.substr(0, slash)))) return *reading + " per " + std::string(period);
    }
  }
  const Currency* currency = nullptr;
  for (const Currency& candidate : kCurrencies) {
    if (text::startsWith(t, candidate.symbol)) {
      currency = &candidate;
      break;
    }
  }
  if (currency == nullptr) return std::nullopt;
  const std::string_view amount = text::trim(t.substr(currency->symbol.size()));
  if (amount.empty()) return std::nullopt;
  std::string_view number;
  if (const std::string_view scale = splitScale(amount, number); !scale.empty()) {
    return scaledAmount(number, scale, *currency);
  }
  if (!isAmount(amount)) return std::nullopt;
  return plainAmount(amount, *currency);
}

}  // namespace tn::en::money
