// Spoken telephone numbers, dotted addresses, social security numbers and spelled model codes.
#include <gtest/gtest.h>

#include "normalization/src/itn/en/telephone.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// Each row is one test: the parser must return exactly the second string, or nothing where the row
// holds kDeclines. The number of digits decides the grouping. Seven give 3-4, ten give 3-3-4, and
// eleven beginning with 1 set that digit apart. "five five five twenty three forty" is 555, 23 and
// 40, so seven digits and "555-2340". After a country code the grouping starts afresh: "plus three
// three" and nine digits give "+33 123-456789".
TN_CLASS_TABLE(ItnTelephone, itn::en::telephone::parse,
               {"five five five one two three four", "555-1234"}, {"nine one one", "911"},
               {"four two", kDeclines}, {"two", kDeclines},
               {"one eight hundred five five five one two one two", kDeclines},
               {"five five five one two three four five six seven", "555-123-4567"},
               {"one five five five one two three four five six seven", "1 555-123-4567"},
               {"double five one two three four five", "551-2345"}, {"triple seven one two three four", "777-1234"},
               {"five five five twenty three forty", "555-2340"},
               {"plus forty four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
               {"plus three three one two three four five six seven eight nine", "+33 123-456789"},
               // A whole number said digit by digit after "plus" has the country code its first
               // digits begin: one digit for 1 and 7, three where no two-digit code begins.
               {"plus one four one five five five five one two three four", "+1 415-555-1234"},
               {"plus seven four nine five one two three four five six seven", "+7 495-123-4567"},
               {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
               {"plus three five three one two three four five six seven eight", "+353 123-45678"},
               {"plus one", kDeclines}, {"plus one two", kDeclines}, {"plus one two three", "+12 3"}, {"one two three four", "123-4"}, {"one two three four five six", "123-456"},
               {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
               {"one nine two dot one six eight dot one dot one", "192.168.1.1"},
               {"ten dot twenty one dot double five dot one", "10.21.55.1"}, {"one dot hello", kDeclines},
               {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
               {"my SSN is one two three four five six seven eight nine", "my SSN is 123-45-6789"},
               {"My Ssn is one two three four five six seven eight nine", "My Ssn is 123-45-6789"},
               {"ssn one two three", kDeclines},
               {"r t x three zero eight zero", "RTX 3080"}, {"x two", "x2"}, {"g t x ten eighty", "GTX 1080"},
               {"three x", "3x"}, {"model a four", "model a 4"},
               // Letters among ordinary words are no code.
               {"one and a half", kDeclines}, {"a b c", kDeclines}, {"one two three, four", kDeclines}, {"three point five", kDeclines}, {"hello world", kDeclines},
               // The label is cut through the case map, never inside a character.
               {"\u0130 SSN one two three four five six seven eight nine", "\u0130 SSN is 123-45-6789"});

// These helpers turn words into digits without any grouping, so a failure here separates a wrong
// digit from a wrong dash in the table above.
TEST(ItnTelephone, DigitSequencesAndWordTables) {
  using namespace itn::en::telephone;
  EXPECT_EQ(parse_digit_sequence_with_double("double five"), "55");
  // The word after "double" may stand for two digits, and the pair is repeated as a whole: 12
  // becomes 1212, not 1122.
  EXPECT_EQ(parse_digit_sequence_with_double("double twelve"), "1212");
  EXPECT_EQ(parse_digit_sequence_with_double("triple oh"), "000");
  // A tens word and the unit after it merge into one pair, 23. Written side by side they would
  // give 203.
  EXPECT_EQ(parse_digit_sequence_with_double("twenty three"), "23");
  // "hundred" appends two zeros to the digits before it, so 11 becomes 1100.
  EXPECT_EQ(parse_digit_sequence_with_double("eleven hundred"), "1100");
  EXPECT_EQ(parse_digit_sequence_with_double("hello"), std::nullopt);
  // Empty input gives nullopt as unreadable words do, not an empty string, so a caller can test
  // the optional alone.
  EXPECT_EQ(parse_digit_sequence_with_double(""), std::nullopt);
  EXPECT_EQ(word_to_digit("oh"), '0');
  // The result is a single character, so a word worth two digits has no answer here.
  EXPECT_EQ(word_to_digit("ten"), std::nullopt);
  // "ten" belongs with the teens because, unlike "twenty", it takes no unit word after it.
  EXPECT_TRUE(is_teen_word("ten"));
  EXPECT_FALSE(is_teen_word("twenty"));
  EXPECT_TRUE(is_tens_word("ninety"));
  EXPECT_TRUE(should_uppercase_abbrev("hdmi"));
  EXPECT_FALSE(should_uppercase_abbrev("x"));
}

}  // namespace
