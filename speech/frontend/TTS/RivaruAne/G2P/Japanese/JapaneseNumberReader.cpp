#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseNumberReader.hpp"

#include <initializer_list>
#include <unordered_map>

namespace vocastrand::frontend {
namespace {

const std::unordered_map<std::string_view, std::string_view>& table() {
  static const std::unordered_map<std::string_view, std::string_view> readings{
      {".", "てん"},   {"0", "ゼロ"},   {"1", "いち"},      {"2", "に"},          {"3", "さん"},
      {"4", "よん"},   {"5", "ご"},     {"6", "ろく"},      {"7", "なな"},        {"8", "はち"},
      {"9", "きゅう"}, {"10", "じゅう"}, {"100", "ひゃく"}, {"1000", "せん"},     {"10000", "まん"},
      {"100000000", "おく"}, {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"},
      {"3000", "さんぜん"}, {"8000", "はっせん"}, {"01000", "いっせん"}};
  return readings;
}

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

std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

}  // namespace

std::string JapaneseNumberReader::hiragana(std::string_view digits) {
  if (digits.empty()) return {};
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

std::string JapaneseNumberReader::one(char digit) { return reading(std::string_view(&digit, 1)); }

std::string JapaneseNumberReader::two(std::string_view digits) {
  const char a = digits[0];
  const char b = digits[1];
  if (a == '0') return one(b);
  if (a == '1' && b == '0') return reading("10");
  if (a == '1') return words({reading("10"), one(b)});
  if (b == '0') return words({one(a), reading("10")});
  return words({one(a), reading("10"), one(b)});
}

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
      const std::string_view lower = head.substr(1);
      front = words({one(head[0]), reading("100000000"), four(lower, false), lower == "0000" ? "" : reading("10000")});
      break;
    }
  }
  return words({front, four(tail, false)});
}

}  // namespace vocastrand::frontend
