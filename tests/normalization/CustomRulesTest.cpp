// The process-wide custom rule store: adding, replacing, removing, counting and matching.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "normalization/src/custom_rules.hpp"

namespace {

// These tests pin down how a spoken form is matched: the key is compared without regard to case,
// and parse also trims the text it is given. Each test adds rules, then reads them back through
// parse, which gives the written form or nullopt, and through rule_count. They all work on one
// shared store, so the fixture empties it on both sides of a test; otherwise the exact counts
// would depend on what ran before.
class CustomRules : public ::testing::Test {
 protected:
  void SetUp() override { custom_rules::clear_rules(); }
  void TearDown() override { custom_rules::clear_rules(); }
};

TEST_F(CustomRules, SameSpokenFormInAnyCaseReplacesTheWrittenForm) {
  custom_rules::add_rule("Hello World", "HW");
  custom_rules::add_rule("hello world", "hw");
  EXPECT_EQ(custom_rules::rule_count(), 1u);
  EXPECT_EQ(custom_rules::parse("  HELLO world "), "hw");
  EXPECT_TRUE(custom_rules::remove_rule("HELLO WORLD"));
  EXPECT_EQ(custom_rules::rule_count(), 0u);
  // remove_rule reports whether a rule was there, so the second call for the same key gives false.
  EXPECT_FALSE(custom_rules::remove_rule("HELLO WORLD"));
}

TEST_F(CustomRules, ReplacingKeepsTheRulePlaceAndTheFirstEqualKeyWins) {
  custom_rules::add_rule("alpha", "A");
  custom_rules::add_rule("beta", "B");
  custom_rules::add_rule("ALPHA", "a2");
  EXPECT_EQ(custom_rules::rule_count(), 2u);
  EXPECT_EQ(custom_rules::parse("alpha"), "a2");
  EXPECT_EQ(custom_rules::parse("Beta"), "B");
  // The whole text must equal one key; neither two keys in a row nor the start of a key matches.
  EXPECT_EQ(custom_rules::parse("alpha beta"), std::nullopt);
  EXPECT_EQ(custom_rules::parse("alp"), std::nullopt);
}

TEST_F(CustomRules, KeysKeepTheirWhiteSpace) {
  custom_rules::add_rule(" padded", "P");
  custom_rules::add_rule("trailing ", "T");
  EXPECT_EQ(custom_rules::rule_count(), 2u);
  EXPECT_EQ(custom_rules::parse("padded"), std::nullopt);
  // The text is trimmed to "padded" while the key keeps its space, so parse cannot reach this rule
  // although it is counted.
  EXPECT_EQ(custom_rules::parse(" padded"), std::nullopt);
  EXPECT_EQ(custom_rules::parse("trailing "), std::nullopt);
}

TEST_F(CustomRules, EmptySpokenFormMatchesEmptyOrBlankText) {
  custom_rules::add_rule("", "nothing");
  EXPECT_EQ(custom_rules::parse(""), "nothing");
  EXPECT_EQ(custom_rules::parse(" \t\n"), "nothing");
  EXPECT_EQ(custom_rules::parse("x"), std::nullopt);
}

TEST_F(CustomRules, UnicodeCaseAndComposedForms) {
  custom_rules::add_rule("\u00C9COLE", "school");
  // Lower-cased fully, so a capital with a combining accent finds the precomposed key.
  EXPECT_EQ(custom_rules::parse("\u00E9cole"), "school");
  EXPECT_EQ(custom_rules::parse("E\u0301COLE"), "school");
  custom_rules::add_rule("\u0130stanbul", "IST");
  EXPECT_EQ(custom_rules::parse("i\u0307stanbul"), "IST");
  EXPECT_TRUE(custom_rules::remove_rule("e\u0301cole"));
  EXPECT_EQ(custom_rules::rule_count(), 1u);
}

TEST_F(CustomRules, WrittenFormIsReturnedAsStored) {
  custom_rules::add_rule("open ai", "  OpenAI  ");
  EXPECT_EQ(custom_rules::parse("Open AI"), "  OpenAI  ");
  custom_rules::clear_rules();
  EXPECT_EQ(custom_rules::rule_count(), 0u);
  EXPECT_EQ(custom_rules::parse("open ai"), std::nullopt);
}

TEST_F(CustomRules, ManyRulesAreEachFoundReplacedAndRemovedOnTheirOwn) {
  constexpr int kRules = 20000;
  for (int i = 0; i < kRules; ++i) custom_rules::add_rule("Rule " + std::to_string(i), "R" + std::to_string(i));
  EXPECT_EQ(custom_rules::rule_count(), static_cast<std::size_t>(kRules));
  // The even numbers are replaced under another case, so the count must not grow.
  for (int i = 0; i < kRules; i += 2) custom_rules::add_rule("RULE " + std::to_string(i), "even " + std::to_string(i));
  EXPECT_EQ(custom_rules::rule_count(), static_cast<std::size_t>(kRules));
  for (int i = 0; i < kRules; i += 3) EXPECT_TRUE(custom_rules::remove_rule("rule " + std::to_string(i)));
  for (int i = 0; i < kRules; ++i) {
    const std::optional<std::string> written = custom_rules::parse("rule " + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(written, std::nullopt) << i;
    } else {
      EXPECT_EQ(written, (i % 2 == 0 ? "even " : "R") + std::to_string(i)) << i;
    }
  }
  // Multiples of 3 from 0 to 19998 are gone: (20000 + 2) / 3 = 6667 removed, 13333 left.
  EXPECT_EQ(custom_rules::rule_count(), static_cast<std::size_t>(kRules - (kRules + 2) / 3));
}

}  // namespace
