// The spoken-to-written drivers through the C interface: whole texts, sentences, their options
// and the custom rule functions.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "normalization/nemo.h"
#include "normalization/src/itn_drivers.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// The text is copied before nemo_free_string releases the buffer, because the pointer must not be
// read afterwards. Null becomes nullopt, which keeps a refused input apart from a successful empty
// result.
std::optional<std::string> take(char* result) {
  if (result == nullptr) return std::nullopt;
  std::string text(result);
  nemo_free_string(result);
  return text;
}

// A string_view need not end in a zero byte, so a std::string copy supplies the terminator the C
// function needs. That temporary lives until the whole expression ends, which covers the call.
std::optional<std::string> whole(std::string_view text) { return take(nemo_normalize(std::string(text).c_str())); }
std::optional<std::string> sentence(std::string_view text) {
  return take(nemo_normalize_sentence(std::string(text).c_str()));
}

// Custom rules persist between calls to the C interface, so one left behind would change later
// readings. Clearing before each test gives a known start, and clearing after it, even when an
// assertion failed, keeps the rules out of tests that don't use this fixture.
class ItnEntryPoints : public ::testing::Test {
 protected:
  void SetUp() override { nemo_clear_rules(); }
  void TearDown() override { nemo_clear_rules(); }
};

// These rows also settle which class wins when several could read the text: seven digit words
// become 555-1234, not the cardinal 5551234, and a lone "second" is the ordinal 2nd. Outer spaces
// go, but inner ones stay when nothing is read, as in "hello   world". Empty input gives an empty
// string, not null.
TN_CLASS_TABLE(ItnWholeText, whole,
               {"twenty five dollars", "$25"}, {"  one hundred and five ", "105"}, {"the fifth of may", "5 may"},
               {"seven thirty p m", "07:30 p.m."}, {"five kilometers", "5 km"}, {"three point one four", "3.14"},
               {"five five five one two three four", "555-1234"}, {"john at example dot com", "john@example.com"},
               {"three quarters", "3/4"}, {"one and a half", "1 1/2"}, {"twenty first", "21st"}, {"second", "2nd"},
               {"question mark", "?"}, {"b two", "b2"}, {"doctor smith", "dr. smith"}, {"Dismisses", "Dismisses"},
               {"  hello   world ", "hello   world"}, {"one million two hundred thousand", "1200000"},
               {"one thousand two hundredth", "1200th"}, {"", ""}, {"zero", "zero"},
               {"two point three point one", "2.3.1"},
               {"plus one four one five five five five one two three four", "+1 415-555-1234"});

// Words outside a recognised span pass through, and runs of whitespace shrink to one space, unlike
// in the whole-text driver. Minutes before an hour are subtracted: "three to four" after "at" is
// 04:00 less 3 minutes, 03:57. Phone digits group from the right as 3-3-4 with any remainder in
// front, so twelve digits starting 44 give +44 207-946-0958. "double five one two three four five"
// expands to seven digits, 5512345, and is then written 551-2345.
TN_CLASS_TABLE(ItnSentence, sentence,
               {"twenty five dollars on March third", "$25 on March 3"},
               {"i paid five dollars and fifty cents", "i paid $5.50"},
               {"the doctor said dismisses twenty five", "the dr. said dismisses 25"},
               {"call doctor who at nine one one", "call dr. who at 911"},
               {"mister smith ran ten kilometers", "mr. smith ran 10 km"},
               {"we moved one million two hundred thousand people", "we moved 1200000 people"},
               {"add one and a half cups", "add 1 1/2 cups"},
               {"it is the one thousand two hundredth visitor", "it is the 1200th visitor"},
               {"send it to john dot smith at example dot com please", "send it to john.smith@example.com please"},
               {"the site is example dot com today", "the site is example.com today"},
               {"four score and seven years ago", "4 score and 7 years ago"},
               {"a five star hotel for a thousand dollars", "a 5 star hotel for $1000"},
               {"hello!world", "hello! world"}, {"don't", "don't"}, {"a\t\n b", "a b"}, {"", ""}, {"  \t", ""},
               {"one two three four five", "1234 5"}, {"meet at ten to seven p m", "meet at 06:50 p.m."},
               // Number words are never added across groups that cannot form one number.
               {"the port is eighty eighty", "the port is 8080"}, {"it costs five ninety nine", "it costs 599"},
               {"back in nineteen ninety nine", "back in 1999"}, {"one and two", "1 and 2"},
               // "<number> to <number>" is a time only with a time word or after "at".
               {"the score was three to one", "the score was 3 to 1"}, {"count from five to ten", "count from 5 to 10"},
               {"meet at three to four", "meet at 03:57"}, {"At ten to seven we left", "At 06:50 we left"},
               {"it is twenty minutes to six", "it is 05:40"}, {"a quarter to five", "a 04:45"},
               // "at" joins an e-mail address only when both sides form one.
               {"the files are at w w w dot example dot com", "the files are at www.example.com"},
               {"write to john at example dot com", "write to john@example.com"},
               // Telephone numbers said digit by digit are one number, a leading "plus" kept.
               {"call plus four four two zero seven nine four six zero nine five eight now",
                "call +44 207-946-0958 now"},
               {"call me at plus one four one five five five five one two three four",
                "call me at +1 415-555-1234"},
               {"call Plus forty four two zero seven nine four six zero nine five eight", "call +44 207-946-0958"},
               {"my number is five five five one two three four", "my number is 555-1234"},
               {"dial one four one five five five five one two three four today", "dial 1 415-555-1234 today"},
               {"the pin is double five one two three four five", "the pin is 551-2345"},
               // Fewer than seven digits stay numbers; "plus" alone stays a sign.
               {"one two three plus four", "123 + 4"}, {"two plus two", "2 + 2"},
               // "two point three point one" is a version.
               {"upgrade to two point three point one today", "upgrade to 2.3.1 today"},
               {"version one point two point three point four", "version 1.2.3.4"},
               {"it weighs two point five kilograms", "it weighs 2.5 kg"});

TEST_F(ItnEntryPoints, OptionsChooseSpanLimitAviationReadingAndSecond) {
  const auto options = [](const char* text, int32_t aviation, uint32_t span, int32_t second) {
    return take(nemo_normalize_sentence_with_options(text, aviation, span, second));
  };
  // All options at zero must match the plain function. A span limit of 0 therefore selects a
  // default, since "twenty five dollars" still reads as one span.
  for (const char* text : {"twenty five dollars on March third", "the doctor said second", "flight seven forty seven"}) {
    EXPECT_EQ(options(text, 0, 0, 0), sentence(text)) << text;
  }
  // With spans of one word, "twenty" and "five" are read apart and "dollars" has no number beside
  // it to form an amount.
  EXPECT_EQ(options("twenty five dollars", 0, 1, 0), "20 5 dollars");
  // The aviation reading puts 7 and 47 side by side; without it the same words are taken as the
  // time 07:47.
  EXPECT_EQ(options("flight seven forty seven", 1, 0, 0), "flight 747");
  EXPECT_EQ(options("flight seven forty seven", 0, 0, 0), "flight 07:47");
  EXPECT_EQ(options("wait a second", 0, 0, 1), "wait a second");
  EXPECT_EQ(options("wait a second", 0, 0, 0), "wait a 2nd");
  // The whole-text driver takes the same choice as a bool: true keeps the word as typed, false
  // reads it as an ordinal.
  EXPECT_EQ(drivers::normalize_inner("Second", true), "Second");
  EXPECT_EQ(drivers::normalize_inner("second", false), "2nd");
}

TEST_F(ItnEntryPoints, CustomRulesComeFirstEverywhere) {
  nemo_add_rule("Hello World", "HW");
  // The same phrase in another case replaces the earlier rule, so the count stays at 1 and the
  // later replacement, "hw", is the one used.
  nemo_add_rule("hello world", "hw");
  EXPECT_EQ(nemo_rule_count(), 1u);
  EXPECT_EQ(whole("  HELLO world "), "hw");
  EXPECT_EQ(sentence("well hello world again"), "well hw again");
  // Removal ignores case as well, and returns 1 when a rule was dropped and 0 when there was none.
  EXPECT_EQ(nemo_remove_rule("HELLO WORLD"), 1);
  EXPECT_EQ(nemo_rule_count(), 0u);
  EXPECT_EQ(nemo_remove_rule("HELLO WORLD"), 0);
  // A rule wins over every built-in class, and a longer rule over shorter matches inside it.
  nemo_add_rule("twenty five dollars", "a quarter hundred");
  // Both rules match inside "twenty five dollars"; the three-word one must win, or the result
  // would hold "FIVE".
  nemo_add_rule("five", "FIVE");
  EXPECT_EQ(sentence("pay twenty five dollars now"), "pay a quarter hundred now");
  EXPECT_EQ(sentence("five apples"), "FIVE apples");
  // The longest span still wins: a class reading a longer span goes before a rule inside it.
  EXPECT_EQ(sentence("pay twenty five dollars and five cents"), "pay $25.05");
  EXPECT_EQ(whole("twenty five dollars"), "a quarter hundred");
  nemo_clear_rules();
  EXPECT_EQ(nemo_rule_count(), 0u);
}

TEST_F(ItnEntryPoints, BadInputGivesNullAndChangesNothing) {
  // 0xC3 opens a two-byte UTF-8 sequence, but the terminating zero follows it, so the last
  // character is cut short.
  const char illFormed[] = {'o', 'n', 'e', static_cast<char>(0xC3), 0};
  EXPECT_EQ(nemo_normalize(nullptr), nullptr);
  EXPECT_EQ(nemo_normalize(illFormed), nullptr);
  EXPECT_EQ(nemo_normalize_sentence(nullptr), nullptr);
  EXPECT_EQ(nemo_normalize_sentence(illFormed), nullptr);
  // The inner sentence driver turns an ill-formed byte into U+FFFD, so this null shows that the C
  // interface checks its input before the driver runs.
  EXPECT_EQ(nemo_normalize_sentence_with_options(illFormed, 0, 0, 0), nullptr);
  // Neither half of a rule may be ill-formed or null. The count afterwards covers all four
  // attempts, so a single stored rule would fail it.
  nemo_add_rule(illFormed, "x");
  nemo_add_rule("x", illFormed);
  nemo_add_rule(nullptr, "x");
  nemo_add_rule("x", nullptr);
  EXPECT_EQ(nemo_rule_count(), 0u);
  // Bad input is reported like a phrase that has no rule, with 0.
  EXPECT_EQ(nemo_remove_rule(nullptr), 0);
  EXPECT_EQ(nemo_remove_rule(illFormed), 0);
}

}  // namespace
