// Native numerals for Japanese and Chinese: digit groups of four (万, 億/亿, 兆/万亿).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/grammar_builder/Grammar.hpp"

namespace gb {

struct CjkNumerals {
  std::vector<std::string> digits;       // 0..9, digits[0] used only for zero itself and spelled digits
  std::vector<std::string> scales;       // from the highest group down, the last one empty (units)
  bool chinese;                          // 零 for skipped places; 一 kept before 十 except at the start
  std::string zero;                      // the word for the number 0
};

// Digit strings without leading zeros (up to four digits per listed scale) to native numerals.
Fst cjk_cardinal(const CjkNumerals& numerals);

// The reading of 1..9999 as the leading group or as a later (padded) group.
std::string cjk_group(const CjkNumerals& numerals, const std::string& digits, bool leading);

// The numbers from..to (below 10000) to their native readings, a single digit also with a leading
// zero ("03"): the month, day, hour and minute fields of dates and times.
Fst cjk_small_number(const CjkNumerals& numerals, int from, int to);

// The first of two numbers read from one run of digits (a run one number cannot read is cut into
// two numbers: "0123", 17 to 32 digits). Each of its digits costs a thousandth more, so of the
// equally cheap ways to cut a run the one with the shortest first number wins, as the search
// chose when tokens could split runs anywhere.
Fst first_of_two_numbers(const Fst& number);

}  // namespace gb
