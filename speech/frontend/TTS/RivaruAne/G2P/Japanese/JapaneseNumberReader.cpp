/*
 * Works in two independent steps: numeralDigits folds kanji and ASCII pieces into one decimal
 * string, and hiragana turns a decimal string into its reading. The reading is built top down:
 * convert picks a reader by digit count, longNumber cuts at the 万 and 億 places, and four, three,
 * two and one each speak their leading digit and hand the rest down. The word readers join their
 * parts with spaces, which hiragana removes at the end. Nothing is shared between calls except two
 * constant lookup tables.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseNumberReader.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <unordered_map>

namespace vocastrand::frontend {
namespace {

// The key "01000" is no ordinary number: it holds the form いっせん, which four asks for inside a
// larger number, while "1000" holds the plain せん.
const std::unordered_map<std::string_view, std::string_view>& table() {
  static const std::unordered_map<std::string_view, std::string_view> readings{
      {".", "てん"},   {"0", "ゼロ"},   {"1", "いち"},      {"2", "に"},          {"3", "さん"},
      {"4", "よん"},   {"5", "ご"},     {"6", "ろく"},      {"7", "なな"},        {"8", "はち"},
      {"9", "きゅう"}, {"10", "じゅう"}, {"100", "ひゃく"}, {"1000", "せん"},     {"10000", "まん"},
      {"100000000", "おく"}, {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"},
      {"3000", "さんぜん"}, {"8000", "はっせん"}, {"01000", "いっせん"}};
  return readings;
}

// An unknown key gives an empty string, which words then drops without leaving a stray space.
std::string reading(std::string_view key) {
  const auto found = table().find(key);
  return found == table().end() ? std::string() : std::string(found->second);
}

// The non-empty words joined with single spaces.
std::string words(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// Keeps the last digit even when it is zero, so "000" becomes "0" and is still read as ゼロ.
std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// The value of a kanji digit or unit, with whether it is a unit.
struct Numeral {
  std::uint64_t value;
  bool unit;
};

const std::unordered_map<std::string_view, Numeral>& numerals() {
  static const std::unordered_map<std::string_view, Numeral> table{
      {"〇", {0, false}}, {"一", {1, false}}, {"二", {2, false}}, {"三", {3, false}}, {"四", {4, false}},
      {"五", {5, false}}, {"六", {6, false}}, {"七", {7, false}}, {"八", {8, false}}, {"九", {9, false}},
      {"十", {10, true}}, {"百", {100, true}}, {"千", {1000, true}}, {"万", {10'000, true}},
      {"億", {100'000'000, true}}, {"兆", {1'000'000'000'000, true}}};
  return table;
}

constexpr std::uint64_t kGroup = 10'000;               // units below it count inside a group of four
constexpr std::uint64_t kReadable = 1'000'000'000;     // the reader reads values below it as numbers

}  // namespace

bool JapaneseNumberReader::isKanjiNumeral(std::string_view character) { return numerals().contains(character); }

// The empty check is needed because all_of is true for an empty range.
bool JapaneseNumberReader::isAsciiDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Folds the pieces from left to right. For 二千二十四, 二 waits in pending, 千 makes group 2000, the next
// 二 and 十 raise it to 2020, and the final 四 is added after the loop, giving "2024".
std::optional<std::string> JapaneseNumberReader::numeralDigits(const std::vector<std::string_view>& pieces) {
  if (pieces.size() == 1 && isAsciiDigits(pieces[0])) return std::string(pieces[0]);
  // Larger than any value a piece can have, so the first unit of each kind passes the
  // descending-order tests.
  constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;         // the groups closed by 万, 億 or 兆
  std::uint64_t group = 0;         // the group of four being written
  std::uint64_t pending = 0;       // a digit or ASCII number waiting for its unit
  bool hasPending = false;
  std::uint64_t lastSmall = none;  // the last of 千 百 十 in this group
  std::uint64_t lastLarge = none;  // the last of 兆 億 万
  bool sawUnit = false;
  for (const std::string_view piece : pieces) {
    std::uint64_t value = 0;
    bool unit = false;
    if (isAsciiDigits(piece)) {
      // Nine digits at most also keeps stoull from overflowing.
      if (piece.size() > 9) return std::nullopt;
      value = std::stoull(std::string(piece));
    } else if (const auto found = numerals().find(piece); found != numerals().end()) {
      value = found->second.value;
      unit = found->second.unit;
    } else {
      return std::nullopt;
    }
    if (!unit) {
      // Two numbers in a row, or a number that does not fit below the unit before it.
      if (hasPending || value >= lastSmall) return std::nullopt;
      pending = value;
      hasPending = true;
      continue;
    }
    sawUnit = true;
    if (value < kGroup) {
      // A bare unit counts once (百 is 100). hasPending tells that case from a written zero, so 〇百
      // is refused, as is a multiplier above 9 such as 15百.
      const std::uint64_t multiplier = hasPending ? pending : 1;
      if (value >= lastSmall || multiplier == 0 || multiplier > 9) return std::nullopt;
      group += multiplier * value;
      lastSmall = value;
    } else {
      // A large unit multiplies the whole group before it: 十万 gives 10 * 10,000, and 1500万 takes
      // 1500 straight from pending. A bare 万 has multiplier 0 and is refused. With multipliers
      // below 10,000 and strictly falling units, the total stays far inside 64 bits.
      const std::uint64_t multiplier = group + pending;
      if (value >= lastLarge || multiplier == 0 || multiplier >= kGroup) return std::nullopt;
      total += multiplier * value;
      group = 0;
      // Small units start afresh after a large one, so 千 may follow in 一万一千.
      lastSmall = none;
      lastLarge = value;
    }
    // Must be cleared along with the flag, because the large-unit branch adds pending without
    // looking at hasPending.
    pending = 0;
    hasPending = false;
  }
  group += pending;
  // The group can still be too large here: 1万 followed by 12000 leaves 12000, which would run into
  // the 万 place.
  if (!sawUnit || group >= kGroup) return std::nullopt;
  total += group;
  if (total >= kReadable) return std::nullopt;
  return std::to_string(total);
}

std::string JapaneseNumberReader::hiragana(std::string_view digits) {
  if (digits.empty()) return {};
  // Long runs are spelled with their leading zeros kept; shorter ones lose them, so "007" is read
  // なな.
  if (digits.size() > 9) {
    std::string out;
    for (const char digit : digits) out += one(digit);
    return out;
  }
  std::string spoken = convert(withoutLeadingZeros(digits));
  std::erase(spoken, ' ');
  return spoken;
}

std::string JapaneseNumberReader::convert(std::string_view digits) {
  switch (digits.size()) {
    case 0: return {};
    case 1: return one(digits[0]);
    case 2: return two(digits);
    case 3: return three(digits);
    case 4: return four(digits, true);
    default: return longNumber(digits);
  }
}

// The view points at the parameter itself, which is enough because the lookup ends before the
// function returns.
std::string JapaneseNumberReader::one(char digit) { return reading(std::string_view(&digit, 1)); }

std::string JapaneseNumberReader::two(std::string_view digits) {
  const char a = digits[0];
  const char b = digits[1];
  // Reached for a zero tens place, as when four passes "05" from 1005.
  if (a == '0') return one(b);
  if (a == '1' && b == '0') return reading("10");
  if (a == '1') return words({reading("10"), one(b)});
  if (b == '0') return words({one(a), reading("10")});
  return words({one(a), reading("10"), one(b)});
}

// Expects a non-zero first digit, since 0 would be spoken as ゼロ ひゃく; four trims zeros before
// calling it.
std::string JapaneseNumberReader::three(std::string_view digits) {
  const char a = digits[0];
  std::string hundreds;
  switch (a) {
    case '1': hundreds = reading("100"); break;
    case '3': hundreds = reading("300"); break;
    case '6': hundreds = reading("600"); break;
    case '8': hundreds = reading("800"); break;
    default: hundreds = words({one(a), reading("100")}); break;
  }
  const std::string_view rest = digits.substr(1);
  if (rest == "00") return hundreds;
  if (rest[0] == '0') return words({hundreds, one(rest[1])});
  return words({hundreds, two(rest)});
}

// standalone matters only for a leading 1: 1000 alone is せん, but the tail of 11000 is いっせん. All
// zeros read as nothing, so 10000 ends after まん, and a tail such as "0005" shrinks to ご.
std::string JapaneseNumberReader::four(std::string_view digits, bool standalone) {
  if (digits == "0000") return {};
  const std::string_view trimmed = withoutLeadingZeros(digits);
  if (trimmed.size() == 3) return three(trimmed);
  if (trimmed.size() == 2) return two(trimmed);
  if (trimmed.size() == 1) return one(trimmed[0]);
  std::string thousands;
  switch (trimmed[0]) {
    case '1': thousands = standalone ? reading("1000") : reading("01000"); break;
    case '3': thousands = reading("3000"); break;
    case '8': thousands = reading("8000"); break;
    default: thousands = words({one(trimmed[0]), reading("1000")}); break;
  }
  const std::string_view rest = trimmed.substr(1);
  if (rest == "000") return thousands;
  if (rest[0] == '0') return words({thousands, two(rest.substr(1))});
  return words({thousands, three(rest)});
}

// Relies on five to nine digits: the last four form the tail and the one to five before them count
// 万.
std::string JapaneseNumberReader::longNumber(std::string_view digits) {
  const std::string_view head = digits.substr(0, digits.size() - 4);
  const std::string_view tail = digits.substr(digits.size() - 4);
  std::string front;
  switch (head.size()) {
    case 1: front = words({one(head[0]), reading("10000")}); break;
    case 2: front = words({two(head), reading("10000")}); break;
    case 3: front = words({three(head), reading("10000")}); break;
    case 4: front = words({four(head, false), reading("10000")}); break;
    default: {
      // Five head digits mean an 億 digit plus four 万 digits. 120000000 gives いち おく に せん まん, while
      // 100000000 has "0000" here and must drop まん as well.
      const std::string_view lower = head.substr(1);
      front = words({one(head[0]), reading("100000000"), four(lower, false), lower == "0000" ? "" : reading("10000")});
      break;
    }
  }
  return words({front, four(tail, false)});
}

}  // namespace vocastrand::frontend
