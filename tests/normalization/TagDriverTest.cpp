// Reading tag text, rendering field orders, and the spacing repair around punctuation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "normalization/src/fst/driver.hpp"

namespace {

using fst::driver::Field;
using fst::driver::FieldList;
using fst::driver::TagParser;
using fst::driver::Val;

const std::string& text_of(const Val& val) { return std::get<Val::Text>(val.value).value; }
const FieldList& fields_of(const Val& val) { return std::get<Val::Fields>(val.value).fields; }

TEST(TagDriverTest, ParsesTokensFieldsAndNestedBlocks) {
  TagParser parser(
      "tokens { name: \"I\" } tokens { money { currency_maj: \"dollars\" integer_part: \"five\" } } "
      "tokens { measure { cardinal { integer: \"three\" } units: \"kilograms\" preserve_order: true } }");
  const FieldList top = parser.fields();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].first, "tokens");
  ASSERT_EQ(fields_of(top[0].second).size(), 1u);
  EXPECT_EQ(fields_of(top[0].second)[0].first, "name");
  EXPECT_EQ(text_of(fields_of(top[0].second)[0].second), "I");

  const FieldList& money = fields_of(fields_of(top[1].second)[0].second);
  ASSERT_EQ(money.size(), 2u);
  EXPECT_EQ(money[0].first, "currency_maj");
  EXPECT_EQ(text_of(money[0].second), "dollars");
  EXPECT_EQ(text_of(money[1].second), "five");

  const FieldList& measure = fields_of(fields_of(top[2].second)[0].second);
  ASSERT_EQ(measure.size(), 3u);
  EXPECT_EQ(text_of(fields_of(measure[0].second)[0].second), "three");
  EXPECT_TRUE(std::holds_alternative<Val::PreserveOrder>(measure[2].second.value));
}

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
    ASSERT_EQ(list.size(), 1u) << c.tags;
    EXPECT_EQ(text_of(list[0].second), c.value) << c.tags;
  }
}

TEST(TagDriverTest, UnreadableTagTextEndsTheTopLevelList) {
  TagParser stray("tokens { name: \"a\" } } tokens { name: \"b\" }");
  EXPECT_EQ(stray.fields().size(), 1u) << "a stray closing brace ends the list";
  TagParser unnamed("tokens { name: \"a\" } ? tokens { name: \"b\" }");
  EXPECT_EQ(unnamed.fields().size(), 1u) << "an empty name ends the list";
  TagParser nothing("");
  EXPECT_TRUE(nothing.fields().empty());
}

TEST(TagDriverTest, OrdersStartWithTheGivenOrderAndTakeEachPairInTurn) {
  const FieldList list = {{"a", Val{Val::Text{"1"}}}, {"b", Val{Val::Text{"2"}}}, {"c", Val{Val::Text{"3"}}}};
  std::vector<std::string> orders;
  for (const FieldList& ordering : fst::driver::perms(list)) {
    std::string names;
    for (const Field& f : ordering) names += f.first;
    orders.push_back(names);
  }
  EXPECT_EQ(orders, (std::vector<std::string>{"abc", "acb", "bac", "bca", "cab", "cba"}));
  EXPECT_EQ(fst::driver::perms({}).size(), 1u);
}

TEST(TagDriverTest, RendersCandidatesByteForByte) {
  TagParser name_parser("tokens { name: \"I\" }");
  EXPECT_EQ(fst::driver::permute(name_parser.fields()), (std::vector<std::string>{" tokens { name: \"I\"  } "}));

  TagParser money_parser("tokens { money { currency_maj: \"dollars\" integer_part: \"five\" } }");
  EXPECT_EQ(fst::driver::permute(money_parser.fields()),
            (std::vector<std::string>{
                " tokens {  money { currency_maj: \"dollars\" integer_part: \"five\"  }  } ",
                " tokens {  money { integer_part: \"five\" currency_maj: \"dollars\"  }  } ",
            }));

  TagParser preserved("tokens { date { month: \"may\" day: \"first\" preserve_order: true } }");
  EXPECT_EQ(fst::driver::permute(preserved.fields()),
            (std::vector<std::string>{" tokens {  date { month: \"may\" day: \"first\" preserve_order: true  }  } "}));
}

TEST(TagDriverTest, AMarkerOrdersOnlyItsOwnLevel) {
  TagParser parser("x { preserve_order: true inner { a: \"1\" b: \"2\" } c: \"3\" }");
  const std::vector<std::string> candidates = fst::driver::permute(parser.fields());
  EXPECT_EQ(candidates, (std::vector<std::string>{
                            " x { preserve_order: true  inner { a: \"1\" b: \"2\"  } c: \"3\"  } ",
                            " x { preserve_order: true  inner { b: \"2\" a: \"1\"  } c: \"3\"  } ",
                        }));
  TagParser four("t { a: \"1\" b: \"2\" c: \"3\" d: \"4\" }");
  EXPECT_EQ(fst::driver::permute(four.fields()).size(), 24u);
}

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
    EXPECT_EQ(fst::driver::post_process_punct(c.input, c.output), c.repaired) << c.input;
  }
}

}  // namespace
