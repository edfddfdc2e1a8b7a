/*
 * Builds English number words from three-digit groups. Both full readers first let
 * appendScaleGroups consume everything from quintillions down to thousands, then word the
 * remainder below 1000 themselves; they differ in whether "and" follows the hundreds. The word
 * tables cover groups up to 1999, and this bound decides which values are declined.
 */
#include "normalization/src/tn/en/number_words.hpp"

#include <array>
#include <vector>

#include "normalization/src/tn/en/text.hpp"

namespace tn::en {

namespace {

constexpr const auto& kUnits = kUnitWords;
constexpr const auto& kTens = kTensWords;

struct Scale {
  std::uint64_t value;
  std::string_view word;
};

// The order must stay descending, because appendScaleGroups takes each group off the value before
// it looks at the next smaller scale.
constexpr std::array<Scale, 6> kScales = {{{1000000000000000000ULL, "quintillion"},
                                           {1000000000000000ULL, "quadrillion"},
                                           {1000000000000ULL, "trillion"},
                                           {1000000000ULL, "billion"},
                                           {1000000ULL, "million"},
                                           {1000ULL, "thousand"}}};

void appendWord(std::string& out, std::string_view word) {
  if (word.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(word);
}

// Reads the scale groups of `m` (quintillion down to thousand) into `out` and leaves the part
// below one thousand in `m`. Nothing when a group lies beyond the tables.
template <typename Value>
bool appendScaleGroups(std::string& out, Value& m) {
  for (const Scale& scale : kScales) {
    const Value value = static_cast<Value>(scale.value);
    // Empty groups are skipped, so 1000005 gives "one million" and leaves 5, with no "zero
    // thousand".
    if (m < value) continue;
    const Value group = m / value;
    // Declining here guarantees that chunk_to_words, which has the same bound, returns a value to
    // dereference below.
    if (group > 1999) return false;
    appendWord(out, *chunk_to_words(static_cast<std::uint32_t>(group)));
    appendWord(out, scale.word);
    m %= value;
  }
  return true;
}

}  // namespace

std::string spell_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (text::isAsciiDigit(c)) appendWord(out, kUnits[static_cast<std::size_t>(c - '0')]);
  }
  return out;
}

std::optional<std::string> chunk_to_words(std::uint32_t n) {
  if (n > 1999) return std::nullopt;
  std::string out;
  if (n >= 100) {
    // The index reaches 19 at most, so 1100 reads "eleven hundred".
    appendWord(out, kUnits[n / 100]);
    appendWord(out, "hundred");
  }
  const std::uint32_t r = n % 100;
  if (r >= 1 && r <= 19) {
    appendWord(out, kUnits[r]);
  } else if (r >= 20) {
    appendWord(out, kTens[r / 10]);
    if (r % 10 != 0) appendWord(out, kUnits[r % 10]);
  }
  return out;
}

std::string number_to_words(std::int64_t n) {
  if (n == 0) return "zero";
  // The magnitude as unsigned, so that the most negative value is read correctly.
  std::uint64_t m = n < 0 ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  // A 64-bit magnitude has at most 18 quintillions, always inside the tables.
  appendScaleGroups(out, m);
  if (m > 0) appendWord(out, *chunk_to_words(static_cast<std::uint32_t>(m)));
  return n < 0 ? "minus " + out : out;
}

// The limit is checked first and keeps the quintillions group at 1999 or below. "and" stands only
// between hundreds and a non-zero rest: 1250 gives "one thousand two hundred and fifty", but 1005
// gives "one thousand five".
std::optional<std::string> number_to_words_and(u128 n) {
  if (n >= kNumberWordsLimit) return std::nullopt;
  if (n == 0) return std::string("zero");
  std::string out;
  if (!appendScaleGroups(out, n)) return std::nullopt;
  // The scale groups have reduced `n` below 1000, so the narrowing loses nothing.
  const auto m = static_cast<std::uint32_t>(n);
  if (m == 0) return out;
  if (m <= 99) {
    appendWord(out, *chunk_to_words(m));
  } else if (m % 100 != 0) {
    appendWord(out, kUnits[m / 100]);
    appendWord(out, "hundred and");
    appendWord(out, *chunk_to_words(m % 100));
  } else {
    appendWord(out, kUnits[m / 100]);
    appendWord(out, "hundred");
  }
  return out;
}

}  // namespace tn::en
