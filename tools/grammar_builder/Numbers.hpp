// Whole numbers read from digit strings, built from per-language readings of digit groups.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/grammar_builder/Grammar.hpp"

namespace gb {

// One digit group of a number, from the most significant down. reading(digits, leading) gives the
// words for a non-zero group: digits is the group as written (exactly `digits` characters when
// not leading, 1..`digits` characters without a leading zero when leading), and includes the
// group's scale word (thousand, million, ...) where the language says one.
struct DigitGroup {
  int digits;
  std::function<std::string(const std::string& digits, bool leading)> reading;
};

// The two readings of one digit group as transducers: leading (1..digits characters, no leading
// zero, non-zero) and padded (exactly digits characters, non-zero, its output starting with the
// joiner). An all-zero padded group is read and dropped by grouped_cardinal itself.
struct GroupFsts {
  int digits;
  Fst leading;
  Fst padded;
};

// Builds the readings of a group by listing every value.
GroupFsts enumerate_group(const DigitGroup& group, const std::string& joiner);

Fst grouped_cardinal(const std::vector<GroupFsts>& groups, const std::string& zero_word, const std::string& group_separator);

// Digit strings without leading zeros (and "0" when zero_word is non-empty) to words. Groups are
// joined by joiner; an all-zero group is skipped. Between groups the input may hold one
// group_separator character (any of the listed UTF-8 characters) when that string is non-empty;
// when group_separator is non-empty the separated form must have it at every boundary.
Fst grouped_cardinal(const std::vector<DigitGroup>& groups, const std::string& joiner, const std::string& zero_word,
                     const std::string& group_separator);

// Reads each digit of a digit string and writes its word, words joined by joiner.
Fst digit_by_digit(const std::vector<std::string>& digit_words, const std::string& joiner);

// The value of a digit string (up to 18 digits).
long long value_of(const std::string& digits);

}  // namespace gb
