/*
 * Turns a signed 64-bit integer into English words by cutting its magnitude into groups of three
 * digits, spelling each non-zero group and naming its scale. The words build up in one string that
 * the helpers append to, so a sign written first is spaced like the words after it.
 */
#include "speech/frontend/TTS/SSML/EnglishSpellOut.hpp"

#include <array>
#include <string_view>

namespace vocastrand::frontend {
namespace {

constexpr std::array<std::string_view, 20> kOnes = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};
// Scale words by powers of one thousand; 2^64 is below 10^21, so quintillion is the last.
constexpr std::array<std::string_view, 7> kScales = {"",         "thousand",    "million",    "billion",
                                                     "trillion", "quadrillion", "quintillion"};

void appendWord(std::string& out, std::string_view word) {
  if (!out.empty()) out += ' ';
  out += word;
}

// Words of 1..999 appended to out.
void appendGroup(std::string& out, unsigned group) {
  if (group >= 100) {
    appendWord(out, kOnes[group / 100]);
    appendWord(out, "hundred");
    group %= 100;
  }
  // Round hundreds stop here; 300 would otherwise end in "zero".
  if (group == 0) return;
  if (group < 20) {
    appendWord(out, kOnes[group]);
    return;
  }
  appendWord(out, kTens[group / 10]);
  if (group % 10 != 0) {
    out += '-';
    out += kOnes[group % 10];
  }
}

}  // namespace

std::string spellOutCardinal(std::int64_t value) {
  if (value == 0) return "zero";
  std::string out;
  // The magnitude of INT64_MIN does not fit int64, so work in unsigned arithmetic.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    out = "minus";
    // Two's-complement negation: for INT64_MIN it gives 2^63 without signed overflow.
    magnitude = ~magnitude + 1;
  }
  // Groups run from the lowest up and the second loop reads them backwards: 1,000,005 gives {5, 0,
  // 1}, the zero group is skipped and the result is "one million five".
  std::array<unsigned, kScales.size()> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i] = static_cast<unsigned>(magnitude % 1000);
    magnitude /= 1000;
  }
  for (std::size_t i = groups.size(); i-- > 0;) {
    if (groups[i] == 0) continue;
    appendGroup(out, groups[i]);
    if (i > 0) appendWord(out, kScales[i]);
  }
  return out;
}

}  // namespace vocastrand::frontend
