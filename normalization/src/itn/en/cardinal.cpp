#include "normalization/src/itn/en/cardinal.hpp"

#include <array>
#include <unordered_map>

#include "normalization/src/itn/en/text.hpp"
#include "normalization/src/tn/en/number_words.hpp"

namespace itn::en::cardinal {

namespace {

using Table = std::unordered_map<std::string_view, std::int64_t>;

const Table& onesTable() {
  static const Table table = [] {
    Table t;
    for (std::size_t i = 0; i < tn::en::kUnitWords.size(); ++i) t.emplace(tn::en::kUnitWords[i], static_cast<std::int64_t>(i));
    return t;
  }();
  return table;
}

const Table& tensTable() {
  static const Table table = [] {
    Table t;
    for (std::size_t i = 2; i < tn::en::kTensWords.size(); ++i) t.emplace(tn::en::kTensWords[i], static_cast<std::int64_t>(i * 10));
    return t;
  }();
  return table;
}

const std::unordered_map<std::string_view, i128>& scalesTable() {
  static const std::unordered_map<std::string_view, i128> table = [] {
    const i128 e18 = 1000000000000000000LL;
    return std::unordered_map<std::string_view, i128>{
        {"hundred", 100},
        {"thousand", 1000},
        {"million", 1000000},
        {"billion", 1000000000LL},
        {"trillion", 1000000000000LL},
        {"quadrillion", 1000000000000000LL},
        {"quintillion", e18},
        {"sextillion", e18 * 1000},
        {"lakh", 100000},
        {"crore", 10000000},
    };
  }();
  return table;
}

std::optional<std::int64_t> lookup(const Table& table, std::string_view word) {
  const auto it = table.find(word);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Lower-case words of the text with every "a" and "and" dropped.
std::vector<std::string> numberWords(std::string_view text) {
  std::vector<std::string> words;
  const std::string lowered = text::lower(text);
  for (const std::string_view word : text::splitWhiteSpace(lowered)) {
    if (word != "a" && word != "and") words.emplace_back(word);
  }
  return words;
}

std::vector<std::string_view> views(const std::vector<std::string>& words) {
  return std::vector<std::string_view>(words.begin(), words.end());
}

// Steps shared by the plain and the aviation reading: nothing for no words, the grammatical
// reading of one word, a digit string for two or more single-digit words.
std::optional<std::optional<i128>> sharedSteps(const std::vector<std::string_view>& words) {
  if (words.empty()) return std::optional<i128>();
  if (words.size() == 1) return grammatical_words_to_number(words);
  std::string digits;
  for (const std::string_view word : words) {
    const auto digit = single_digit_char(word);
    if (!digit) return std::nullopt;
    digits.push_back(*digit);
  }
  return text::parseDigits(digits);
}

bool add(i128& target, i128 value) { return !__builtin_add_overflow(target, value, &target); }
bool multiply(i128& target, i128 value) { return !__builtin_mul_overflow(target, value, &target); }

// "<w1> hundred ..." where w1 is a teen or a tens word: w1 × 100 plus the reading of the rest.
std::optional<i128> hundredForm(const std::vector<std::string_view>& words) {
  std::optional<std::int64_t> lead;
  if (const auto ones = lookup(onesTable(), words[0]); ones && *ones >= 11 && *ones <= 19) {
    lead = ones;
  } else {
    lead = lookup(tensTable(), words[0]);
  }
  if (!lead) return std::nullopt;
  const i128 base = static_cast<i128>(*lead) * 100;
  if (words.size() == 2) return base;
  const auto rest = words_to_number(text::joinWords(words, 2));
  if (!rest) return std::nullopt;
  i128 value = base;
  if (!add(value, *rest)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> ones_value(std::string_view word) { return lookup(onesTable(), word); }
std::optional<std::int64_t> tens_value(std::string_view word) { return lookup(tensTable(), word); }

std::optional<i128> scale_value(std::string_view word) {
  const auto it = scalesTable().find(word);
  if (it == scalesTable().end()) return std::nullopt;
  return it->second;
}

std::optional<char> single_digit_char(std::string_view word) {
  if (word == "o" || word == "oh" || word == "zero") return '0';
  const auto value = ones_value(word);
  if (value && *value >= 1 && *value <= 9) return static_cast<char>('0' + *value);
  return std::nullopt;
}

std::optional<i128> grammatical_words_to_number(const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  if (words.size() >= 2 && words[1] == "hundred") {
    if (const auto value = hundredForm(words)) return value;
  }
  i128 total = 0;
  i128 group = 0;
  bool seen = false;
  // What the group holds below its hundreds: nothing yet, a tens word (a unit may follow), or a
  // finished part. Words that cannot follow are no one number ("eighty eighty" is not 160).
  enum class Low { kEmpty, kTens, kFull } low = Low::kEmpty;
  for (const std::string_view word : words) {
    const std::optional<std::int64_t> ones = ones_value(word);
    const std::optional<std::int64_t> tens = ones ? std::nullopt : tens_value(word);
    if (ones) {
      const bool unit = *ones >= 1 && *ones <= 9;
      if (unit ? low == Low::kFull : low != Low::kEmpty) return std::nullopt;
      if (!add(group, *ones)) return std::nullopt;
      low = Low::kFull;
      seen = true;
    } else if (tens) {
      if (low != Low::kEmpty) return std::nullopt;
      if (!add(group, *tens)) return std::nullopt;
      low = Low::kTens;
      seen = true;
    } else if (word == "hundred") {
      if (group == 0) group = 1;
      if (!multiply(group, 100)) return std::nullopt;
      low = Low::kEmpty;
      seen = true;
    } else if (const auto scale = scale_value(word); scale && *scale >= 1000) {
      i128 scaled = group <= 1 ? 1 : group;
      if (!multiply(scaled, *scale) || !add(total, scaled)) return std::nullopt;
      group = 0;
      low = Low::kEmpty;
      seen = true;
    } else {
      return std::nullopt;
    }
  }
  if (!seen || !add(total, group)) return std::nullopt;
  return total;
}

namespace {

// Two or more groups said one after the other, each a tens word with an optional unit, a unit or
// a teen ("eighty eighty" → 8080, "five ninety nine" → 599): the groups' digits written in a row.
// Nothing when a word is no such group or there is only one group.
std::optional<i128> digitGroups(const std::vector<std::string_view>& words) {
  std::string digits;
  std::size_t groups = 0;
  for (std::size_t i = 0; i < words.size(); ++groups) {
    if (const auto tens = tens_value(words[i])) {
      const auto next = i + 1 < words.size() ? ones_value(words[i + 1]) : std::nullopt;
      if (next && *next >= 1 && *next <= 9) {
        digits += std::to_string(*tens + *next);
        i += 2;
      } else {
        digits += std::to_string(*tens);
        i += 1;
      }
    } else if (const auto ones = ones_value(words[i])) {
      digits += std::to_string(*ones);
      i += 1;
    } else {
      return std::nullopt;
    }
  }
  if (groups < 2) return std::nullopt;
  return text::parseDigits(digits);
}

}  // namespace

std::optional<i128> words_to_number(std::string_view text) {
  const std::vector<std::string> owned = numberWords(text);
  const std::vector<std::string_view> words = views(owned);
  // Digits and groups said in a row join into one number, never across an "and" or "a" that the
  // number words leave out ("one and two" is no 12).
  const bool fillers = text::splitWhiteSpace(text).size() != words.size();
  if (!fillers || words.size() < 2) {
    if (const auto shared = sharedSteps(words)) return *shared;
  }
  if (const auto value = grammatical_words_to_number(words)) return value;
  if (fillers) return std::nullopt;
  return digitGroups(words);
}

std::optional<std::int64_t> words_to_int64(std::string_view text) {
  const auto value = words_to_number(text);
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

std::optional<i128> words_to_number_aviation(std::string_view text) {
  const std::vector<std::string> owned = numberWords(text);
  const std::vector<std::string_view> words = views(owned);
  if (const auto shared = sharedSteps(words)) return *shared;
  for (const std::string_view word : words) {
    if (scale_value(word)) return grammatical_words_to_number(words);
  }
  if (const auto value = digitGroups(words)) return value;
  return grammatical_words_to_number(words);
}

namespace {

// "a" belongs to a number only before a scale word ("a hundred"), and "and" only between number
// words ("one hundred and five"). A span such as "and seven" or "a five" would otherwise lose its
// first word to the reading: the class leaves it alone.
bool fillersInPlace(std::string_view words) {
  const std::vector<std::string_view> list = text::splitWhiteSpace(words);
  if (list.empty()) return true;
  if (list.front() == "and" || list.back() == "and" || list.back() == "a") return false;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    if (list[i] == "a" && !scale_value(list[i + 1])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> parse_with_reading(std::string_view text, Reader reader) {
  const std::string_view trimmed = text::trim(text);
  const std::string lowered = text::lower(trimmed);
  if (lowered == "zero") return std::string(trimmed);
  if (!trimmed.empty() && text::isAsciiUpper(trimmed.front()) && trimmed.find(' ') == std::string_view::npos &&
      lowered == "twelve") {
    return std::string(trimmed);
  }
  std::string_view words = lowered;
  bool negative = false;
  if (text::startsWith(words, "minus ")) {
    words.remove_prefix(6);
    negative = true;
  } else if (text::startsWith(words, "negative ")) {
    words.remove_prefix(9);
    negative = true;
  }
  if (!fillersInPlace(words)) return std::nullopt;
  const auto value = reader(words);
  if (!value) return std::nullopt;
  return (negative ? "-" : "") + text::decimal(*value);
}

}  // namespace itn::en::cardinal
