// Reading tag text, rendering field orders, the English verbalizer on numbers written as digits, and
// the spacing repair around punctuation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "normalization/src/fst/driver.hpp"
#include "normalization/src/fst/languages.hpp"

namespace {

using fst::driver::Field;
using fst::driver::FieldList;
using fst::driver::TagParser;
using fst::driver::Val;

// std::get throws when the value holds another alternative, so a wrongly typed field fails the
// test instead of reading garbage. The reference points into val, which must outlive it.
const std::string& text_of(const Val& val) { return std::get<Val::Text>(val.value).value; }
const FieldList& fields_of(const Val& val) { return std::get<Val::Fields>(val.value).fields; }

// Three top-level entries share the name "tokens", so a list has to keep duplicates and their
// order; a map keyed by name would lose two of them.
TEST(TagDriverTest, ParsesTokensFieldsAndNestedBlocks) {
  TagParser parser(
      "tokens { name: \"I\" } tokens { money { currency_maj: \"dollars\" integer_part: \"five\" } } "
      "tokens { measure { cardinal { integer: \"three\" } units: \"kilograms\" preserve_order: true } }");
  // The list is kept in a named variable because the references taken below point into it.
  const FieldList top = parser.fields();
  // The size is asserted, not just expected, because the indexing that follows would run past a
  // shorter list.
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].first, "tokens");
  ASSERT_EQ(fields_of(top[0].second).size(), 1u);
  EXPECT_EQ(fields_of(top[0].second)[0].first, "name");
  EXPECT_EQ(text_of(fields_of(top[0].second)[0].second), "I");

  // Two steps down: the tokens block holds a single field, money, whose own fields are the ones
  // checked.
  const FieldList& money = fields_of(fields_of(top[1].second)[0].second);
  ASSERT_EQ(money.size(), 2u);
  EXPECT_EQ(money[0].first, "currency_maj");
  EXPECT_EQ(text_of(money[0].second), "dollars");
  EXPECT_EQ(text_of(money[1].second), "five");

  const FieldList& measure = fields_of(fields_of(top[2].second)[0].second);
  ASSERT_EQ(measure.size(), 3u);
  EXPECT_EQ(text_of(fields_of(measure[0].second)[0].second), "three");
  // The marker is an alternative of its own, not the text "true", and it still takes a place in
  // the list, which is why measure has three fields.
  EXPECT_TRUE(std::holds_alternative<Val::PreserveOrder>(measure[2].second.value));
}

// Values carry no escapes, so the parser must tell a closing quote from a quote in the text by
// what follows it. In "a"b" the second quote is followed by b and stays, while the third is
// followed by a space and closes.
TEST(TagDriverTest, ValuesEndAtAQuoteFollowedByASpaceOrTheEnd) {
  const struct {
    const char* tags;
    const char* value;
  } cases[] = {
      {"name: \"\"hello\"\" }", "\"hello\""},    // quotes written in the text stay in the value
      {"name: \"a\"b\" }", "a\"b"},              // a quote followed by something else belongs to it
      {"name: \"\"\" }", "\""},                  // a lone quote as the value
      {"name: \"tail\"", "tail"},                // the closing quote is the last character
      {"name: \"open", "open"},                  // the end of the text ends the value
      {"name: bare value\" }", "bare value"},    // no opening quote
      {"name:    \"  spaced\" }", "  spaced"},   // white space before the quote is skipped, not after
  };
  for (const auto& c : cases) {
    TagParser parser(c.tags);
    const FieldList list = parser.fields();
    // The size check also shows that no part of the value was mistaken for a second field; a
    // failure stops the remaining rows.
    ASSERT_EQ(list.size(), 1u) << c.tags;
    EXPECT_EQ(text_of(list[0].second), c.value) << c.tags;
  }
}

// The parser reports no error for text it can't read. It returns the fields gathered so far, so
// callers see a shorter list.
TEST(TagDriverTest, UnreadableTagTextEndsTheTopLevelList) {
  // The second closing brace has no open block at the top level, so the block named b is never
  // reached.
  TagParser stray("tokens { name: \"a\" } } tokens { name: \"b\" }");
  EXPECT_EQ(stray.fields().size(), 1u) << "a stray closing brace ends the list";
  TagParser unnamed("tokens { name: \"a\" } ? tokens { name: \"b\" }");
  EXPECT_EQ(unnamed.fields().size(), 1u) << "an empty name ends the list";
  TagParser nothing("");
  EXPECT_TRUE(nothing.fields().empty());
}

// The order of the candidates matters, since the first one a grammar accepts is taken in the say
// helper below. The given order must therefore come first, with the others following by position
// in the input.
TEST(TagDriverTest, OrdersStartWithTheGivenOrderAndTakeEachPairInTurn) {
  const FieldList list = {{"a", Val{Val::Text{"1"}}}, {"b", Val{Val::Text{"2"}}}, {"c", Val{Val::Text{"3"}}}};
  std::vector<std::string> orders;
  for (const FieldList& ordering : fst::driver::perms(list)) {
    std::string names;
    for (const Field& f : ordering) names += f.first;
    orders.push_back(names);
  }
  EXPECT_EQ(orders, (std::vector<std::string>{"abc", "acb", "bac", "bca", "cab", "cba"}));
  // An empty list has one ordering, as 0! is 1, not none.
  EXPECT_EQ(fst::driver::perms({}).size(), 1u);
}

TEST(TagDriverTest, RendersCandidatesByteForByte) {
  TagParser name_parser("tokens { name: \"I\" }");
  // Every block is rendered with a space before its name and another after its closing brace. The
  // strings are compared byte for byte because the grammar reads these very characters, doubled
  // spaces included.
  EXPECT_EQ(fst::driver::permute(name_parser.fields()), (std::vector<std::string>{" tokens { name: \"I\"  } "}));

  TagParser money_parser("tokens { money { currency_maj: \"dollars\" integer_part: \"five\" } }");
  // The outer block has one field and the inner two, so 1! times 2! gives two candidates. The
  // spaces around a nested block add to those of its parent, hence two after the opening brace.
  EXPECT_EQ(fst::driver::permute(money_parser.fields()),
            (std::vector<std::string>{
                " tokens {  money { currency_maj: \"dollars\" integer_part: \"five\"  }  } ",
                " tokens {  money { integer_part: \"five\" currency_maj: \"dollars\"  }  } ",
            }));

  TagParser preserved("tokens { date { month: \"may\" day: \"first\" preserve_order: true } }");
  // Three entries would otherwise give 3! = 6 orders; the marker leaves one, and is itself written
  // out for the grammar to read.
  EXPECT_EQ(fst::driver::permute(preserved.fields()),
            (std::vector<std::string>{" tokens {  date { month: \"may\" day: \"first\" preserve_order: true  }  } "}));
}

// The English classes write a number as its digits, which the verbalizer says; a value of words (as
// the tag text of other writers holds) is read as before.
TEST(TagDriverTest, EnglishTokensHoldingNumbersAsDigitsOrWordsAreSaidAlike) {
  // Takes tag text the whole way to speech: parse it, render each field order, and return the
  // first candidate the verbalizer accepts. The size check is an EXPECT because an ASSERT returns
  // void and can't be used in a lambda that returns a string.
  const auto say = [](const char* tags) {
    TagParser parser(tags);
    const FieldList tokens = parser.fields();
    EXPECT_EQ(tokens.size(), 1u) << tags;
    for (const std::string& candidate : fst::driver::permute(tokens)) {
      if (std::optional<std::string> spoken = fst::engine::apply(fst::en::VERBALIZE.get(), candidate)) return *spoken;
    }
    // A plain marker text instead of a failure, so that a test can also expect a refusal.
    return std::string("(no reading)");
  };
  // Each row pairs digits with the same number in words, and both must give the one spoken text.
  // The rows cover a grouping comma, an ordinal ending, numbers inside nested blocks, and
  // 3074185296, which is above the signed 32-bit limit of 2147483647.
  const struct {
    const char* digits;
    const char* words;
    const char* spoken;
  } cases[] = {
      {"tokens { cardinal { negative: \"true\" integer: \"12,345\" } }",
       "tokens { cardinal { negative: \"true\" integer: \"twelve thousand three hundred forty five\" } }",
       "minus twelve thousand three hundred forty five"},
      {"tokens { ordinal { integer: \"307\" } }", "tokens { ordinal { integer: \"three hundred seventh\" } }", "three hundred seventh"},
      {"tokens { decimal { integer_part: \"1000\" fractional_part: \"five\" } }",
       "tokens { decimal { integer_part: \"one thousand\" fractional_part: \"five\" } }", "one thousand point five"},
      {"tokens { fraction { integer_part: \"2\" numerator: \"one\" denominator: \"half\" } }",
       "tokens { fraction { integer_part: \"two\" numerator: \"one\" denominator: \"half\" } }", "two and one half"},
      {"tokens { measure { cardinal { integer: \"1\" } units: \"kilometer\" } }",
       "tokens { measure { cardinal { integer: \"one\" } units: \"kilometer\" } }", "one kilometer"},
      {"tokens { measure { decimal { integer_part: \"3074185296\" fractional_part: \"five\" } units: \"grams\" } }",
       "tokens { measure { decimal { integer_part: \"three billion seventy four million one hundred eighty five thousand two hundred "
       "ninety six\" fractional_part: \"five\" } units: \"grams\" } }",
       "three billion seventy four million one hundred eighty five thousand two hundred ninety six point five grams"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(say(c.digits), c.spoken);
    EXPECT_EQ(say(c.words), c.spoken);
  }
  // The leading zero makes the digits no number, so every candidate is refused; they are not
  // quietly read as 123.
  EXPECT_EQ(say("tokens { cardinal { integer: \"0123\" } }"), "(no reading)") << "digits no number reading reads";
}

// The marker fixes the order of its own siblings and is not passed down: the outer block keeps one
// order while inner still gives 2! = 2, so there are two candidates in all.
TEST(TagDriverTest, AMarkerOrdersOnlyItsOwnLevel) {
  TagParser parser("x { preserve_order: true inner { a: \"1\" b: \"2\" } c: \"3\" }");
  const std::vector<std::string> candidates = fst::driver::permute(parser.fields());
  EXPECT_EQ(candidates, (std::vector<std::string>{
                            " x { preserve_order: true  inner { a: \"1\" b: \"2\"  } c: \"3\"  } ",
                            " x { preserve_order: true  inner { b: \"2\" a: \"1\"  } c: \"3\"  } ",
                        }));
  // Without a marker the count grows as the factorial of the fields, 4! = 24 here, so each field
  // added to an unordered block multiplies the work.
  TagParser four("t { a: \"1\" b: \"2\" c: \"3\" d: \"4\" }");
  EXPECT_EQ(fst::driver::permute(four.fields()).size(), 24u);
}

// The written text decides the spacing, not a fixed rule for each mark. "x , y" gets back the
// space before its comma because the input had one, while "( five )" loses both of its spaces
// because "(5)" had none. Runs of spaces shrink to one even where there is no mark.
TEST(TagDriverTest, RepairsSpacingAroundPunctuation) {
  const struct {
    const char* input;
    const char* output;
    const char* repaired;
  } cases[] = {
      {"(5)", "( five )", "(five)"},
      {"don't", "don ' t", "don't"},
      {"e.g. this", "e. g. this", "e.g. this"},
      {"a - b", "a -b", "a - b"},
      {"say ``hi\"", "say \" hi \"", "say \"hi\""},
      {"no marks here", "no  marks   here", "no marks here"},
      {"x , y", "x, y", "x , y"},
  };
  for (const auto& c : cases) {
    // The written input comes first and the spoken text second; both are strings, so swapping them
    // would compile and repair the wrong one.
    EXPECT_EQ(fst::driver::post_process_punct(c.input, c.output), c.repaired) << c.input;
  }
}

}  // namespace
