/*
 * Rewrites numerals by running an ordered list of pattern and transform pairs over the text. The
 * transforms choose between two readings: by value, through intToHanzi, decimal and cardinal, or
 * digit by digit, through digitString, which also takes over when a number is too large. Chinese
 * numerals written by one rule are not matched by \d, so a later rule does not read them a second
 * time. The rule list is built on first use and only read afterwards.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

constexpr std::array<const char*, 10> kDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<const char*, 4> kGroupUnits = {"", "万", "亿", "兆"};

// ASCII digits with an optional leading sign, inside the 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Accumulate negatively so that the most negative value parses too.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, because signed overflow is undefined. With value at
    // -922337203685477580, a further 8 gives exactly INT64_MIN and passes, while a 9 moves the
    // bound to -922337203685477579 and is refused.
    if (value < (INT64_MIN + (c - '0')) / 10) return std::nullopt;
    value = value * 10 - (c - '0');
  }
  if (!negative) {
    // 2^63 fits only as a negative number, so negating it below would overflow.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

// A number too large for 64 bits is read digit by digit, as cardinal reads those of 10^16 and
// above; other text that is not an integer (full-width digits) stays as written.
std::string intToHanzi(std::string_view text) {
  if (const auto value = parseInteger(text)) return MandarinNumberNormalizer::cardinal(*value);
  const std::string_view magnitude = !text.empty() && (text.front() == '+' || text.front() == '-') ? text.substr(1) : text;
  const bool asciiDigits = !magnitude.empty() && std::all_of(magnitude.begin(), magnitude.end(), [](char c) { return c >= '0' && c <= '9'; });
  return asciiDigits ? MandarinNumberNormalizer::digitString(text) : std::string(text);
}

// Reads one group of 0 to 9999; the caller adds 万, 亿 or 兆. A gap between two nonzero digits gives
// a single 零 (1005 is 一千零五, 1050 is 一千零五十), and trailing zeros give nothing.
std::string fourDigitChunk(int value, bool isHighest) {
  if (value == 0) return {};
  const int d3 = value / 1000, d2 = value / 100 % 10, d1 = value / 10 % 10, d0 = value % 10;
  std::string out;
  if (value >= 1000) out += std::string(kDigits[d3]) + "千";
  if (d2 > 0) out += std::string(kDigits[d2]) + "百";
  else if (value >= 1000 && d1 > 0) out += "零";
  if (d1 > 0) {
    // The 一 before 十 is dropped only for 10 to 19 at the start of a number: 15 is 十五, but 110 is
    // 一百一十.
    if (!(value < 100 && d1 == 1 && isHighest)) out += kDigits[d1];
    out += "十";
  } else if (d0 > 0 && value >= 100) {
    out += "零";
  }
  if (d0 > 0) out += kDigits[d0];
  return out;
}

// The reading of a non-negative magnitude.
std::string cardinalMagnitude(std::uint64_t magnitude) {
  // Below this limit there are at most four groups, which keeps rank inside kGroupUnits.
  if (magnitude >= 10'000'000'000'000'000ULL) {
    return MandarinNumberNormalizer::digitString(std::to_string(magnitude));
  }
  std::vector<int> groups;  // lowest first
  for (std::uint64_t rest = magnitude; rest > 0; rest /= 10000) groups.push_back(static_cast<int>(rest % 10000));
  std::string out;
  bool written = false;
  for (std::size_t rank = groups.size(); rank-- > 0;) {
    const int group = groups[rank];
    if (group == 0) continue;
    // A later group under 1000 has no thousands digit, so 零 marks the gap. 100000005 splits into
    // 5, 0 and 1: 一亿 is written, the zero group is skipped, and 零五 follows, giving 一亿零五.
    if (written && group < 1000) out += "零";
    out += fourDigitChunk(group, !written);
    out += kGroupUnits[rank];
    written = true;
  }
  return out;
}

struct Rule {
  std::unique_ptr<IcuRegex> pattern;
  std::function<std::string(const std::vector<std::string>&)> transform;
};

Rule rule(const char* pattern, std::function<std::string(const std::vector<std::string>&)> transform) {
  return {std::make_unique<IcuRegex>(pattern), std::move(transform)};
}

const std::vector<Rule>& pipeline() {
  using Captures = std::vector<std::string>;
  using N = MandarinNumberNormalizer;
  // Order matters: a pattern stands ahead of those that could take part of its match, such as full
  // date before year and month, or hours with seconds before hours and minutes.
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> list;
    // The year is read digit by digit, the month and day by value, which also drops a leading
    // zero: 2024年05月01日 becomes 二零二四年五月一日.
    list.push_back(rule(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", [](const Captures& g) {
      return N::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
    }));
    list.push_back(rule(R"((\d{4})年(\d{1,2})月)", [](const Captures& g) {
      return N::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月";
    }));
    // Has to precede the fraction rule, which would take 2024/1 out of 2024/1/5 and read it as
    // 一分之二千零二十四.
    list.push_back(rule(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", [](const Captures& g) {
      return N::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
    }));
    list.push_back(rule(R"((\d{4})年)", [](const Captures& g) { return N::digitString(g[1]) + "年"; }));
    list.push_back(rule(R"((\d{1,2}):(\d{2}):(\d{2}))", [](const Captures& g) {
      return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒";
    }));
    list.push_back(rule(R"((\d{1,2}):(\d{2}))", [](const Captures& g) {
      return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分";
    }));
    list.push_back(rule(R"([¥￥](\d+(?:\.\d+)?))", [](const Captures& g) { return N::decimal(g[1]) + "元"; }));
    list.push_back(rule(R"(\$(\d+(?:\.\d+)?))", [](const Captures& g) { return N::decimal(g[1]) + "美元"; }));
    list.push_back(rule(R"(€(\d+(?:\.\d+)?))", [](const Captures& g) { return N::decimal(g[1]) + "欧元"; }));
    list.push_back(rule(R"(£(\d+(?:\.\d+)?))", [](const Captures& g) { return N::decimal(g[1]) + "英镑"; }));
    list.push_back(rule(R"((\d+(?:\.\d+)?)%)", [](const Captures& g) { return "百分之" + N::decimal(g[1]); }));
    // Chinese names the denominator first, so the captures swap places: 3/4 becomes 四分之三.
    list.push_back(rule(R"((\d+)/(\d+))", [](const Captures& g) {
      return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]);
    }));
    // A minus sign that does not join two numbers or letters (10-20, A-5) is read as 负.
    list.push_back(rule(R"((?<![0-9A-Za-z])[-\x{2212}](\d+(?:\.\d+)?))", [](const Captures& g) { return "负" + N::decimal(g[1]); }));
    // Has to precede the integer rule, which would turn 3.14 into 三.十四.
    list.push_back(rule(R"(\d+\.\d+)", [](const Captures& g) { return N::decimal(g[0]); }));
    list.push_back(rule(R"(\d+)", [](const Captures& g) { return intToHanzi(g[0]); }));
    return list;
  }();
  return rules;
}

}  // namespace

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
  std::string result(text);
  for (const Rule& r : pipeline()) {
    result = r.pattern->rewrite(result, [&](const std::vector<std::string>& captures) -> std::optional<std::string> {
      return r.transform(captures);
    });
  }
  return result;
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value) {
  // Zero produces no groups in cardinalMagnitude and would come back as an empty string.
  if (value == 0) return kDigits[0];
  // The subtraction is done unsigned because INT64_MIN has no positive counterpart in 64 signed
  // bits.
  if (value < 0) return "负" + cardinalMagnitude(0 - static_cast<std::uint64_t>(value));
  return cardinalMagnitude(static_cast<std::uint64_t>(value));
}

std::string MandarinNumberNormalizer::decimal(std::string_view text) {
  auto readInteger = [](std::string_view part) {
    const auto value = parseInteger(part);
    // Unlike intToHanzi, this fallback also converts full-width digits, since digitString goes by
    // their Unicode numeric value.
    return value ? cardinal(*value) : digitString(part);
  };
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return readInteger(text);
  std::string_view fraction = text.substr(point + 1);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out = readInteger(text.substr(0, point));
  // The loop above always leaves one digit, so 2.00 arrives here as 0 and reads 二, while 3.10
  // arrives as 1 and reads 三点一.
  if (!fraction.empty() && fraction != "0") out += "点" + digitString(fraction);
  return out;
}

std::string MandarinNumberNormalizer::digitString(std::string_view text) {
  std::string out;
  for (char32_t c : scalars(text)) {
    if (c == U'-') {
      out += "负";
    } else if (c == U'.') {
      out += "点";
    } else {
      const double value = u_getNumericValue(static_cast<UChar32>(c));
      // The range is checked before the cast, so the cast is always defined. The last comparison
      // drops fractional characters such as ½.
      if (value != U_NO_NUMERIC_VALUE && value >= 0 && value <= 9 && value == static_cast<int>(value)) {
        out += kDigits[static_cast<int>(value)];
      }
    }
  }
  return out;
}

}  // namespace vocastrand::frontend
