// Brevant's symbols, variants and error texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/tts/brevant/BrevantConstants.hpp"
#include "speech/tts/brevant/BrevantError.hpp"
#include "speech/tts/brevant/BrevantSymbols.hpp"

namespace vocastrand::tts::brevant {
namespace {

using Ids = std::vector<std::int32_t>;

TEST(BrevantSymbolsTest, TheTableHoldsItsGroupsInOrderAndTheLaterApostropheWins) {
  const auto& symbols = BrevantSymbols::symbols();
  // ASSERT rather than EXPECT, because the lines below index up to 176 and a shorter table would
  // be read out of range.
  ASSERT_EQ(symbols.size(), 178u);
  // 178 entries give 177 keys because the apostrophe fills two slots, 174 and 176, and a map keeps
  // one id per scalar.
  EXPECT_EQ(BrevantSymbols::scalarToID().size(), 177u);
  EXPECT_EQ(symbols[174], U'\'');
  EXPECT_EQ(symbols[176], U'\'');
  const struct {
    char32_t scalar;
    std::int32_t id;
  } cases[] = {{U'_', 0},      {U' ', 16},      {U'.', 4},       {U',', 3},       {U'A', 17},      {U'a', 43},
               {U'\u0251', 69}, {U'\u0259', 83}, {U'\u02C8', 156}, {U'\u02D0', 158}, {U'\u0329', 175}, {U'\u1D7B', 177},
               {U'\'', 176},    {U'\u201D', 15}, {U'z', 68},      {U'\u2198', 173}};
  // An id is a position in the table, so inserting a symbol shifts each id after it. 'a' is 43 and
  // 'z' is 68, the 25 steps of one alphabet. Each scalar is looked up in the map and then read
  // back from the table; the apostrophe is left out of the second check since both its slots are
  // compared above.
  for (const auto& c : cases) {
    EXPECT_EQ(BrevantSymbols::scalarToID().at(c.scalar), c.id) << static_cast<std::uint32_t>(c.scalar);
    if (c.scalar != U'\'') {
      EXPECT_EQ(symbols[static_cast<std::size_t>(c.id)], c.scalar);
    }
  }
}

TEST(BrevantSymbolsTest, SequencesWalkScalarsAndSkipUnknownOnesWithoutNormalising) {
  const struct {
    std::string text;
    Ids ids;
  } cases[] = {
      {"", {}},
      {"0123#\t\n\u00E9", {}},              // digits, number sign, tab, newline, precomposed é
      {"a b", {43, 16, 44}},
      {"e\u0301", {47}},                    // the decomposed é keeps its e
      {"'", {176}},
      {"'\u0329", {176, 175}},              // one character, two scalars
      {"h\u0259\u02C8lo\u028A", {50, 83, 156, 54, 57, 135}},
      {"x\xFFy", {66, 67}},                 // an ill-formed byte is skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BrevantSymbols::sequence(c.text), c.ids) << c.text;
  }
  // Zeros go before, between and after the ids, so n ids become 2n + 1 and an empty sequence still
  // gives one zero. Zero is also the id of '_'.
  EXPECT_EQ(BrevantSymbols::intersperse({}), Ids{0});
  EXPECT_EQ(BrevantSymbols::intersperse({43, 16, 44}), (Ids{0, 43, 0, 16, 0, 44, 0}));
  EXPECT_EQ(BrevantSymbols::intersperse(BrevantSymbols::sequence("e\u0301")), (Ids{0, 47, 0}));
}

TEST(BrevantSymbolsTest, VariantsParseExactlyAndFixTheirChannels) {
  EXPECT_EQ(brevantVariant("micro"), BrevantVariant::micro);
  EXPECT_EQ(brevantVariant("nano"), BrevantVariant::nano);
  // Names match by exact case, and an unknown or empty one gives nullopt instead of a default
  // variant.
  EXPECT_EQ(brevantVariant("Micro"), std::nullopt);
  EXPECT_EQ(brevantVariant(""), std::nullopt);
  EXPECT_EQ(allBrevantVariants[0], BrevantVariant::micro);
  EXPECT_EQ(subdirectory(BrevantVariant::nano), "nano");
  EXPECT_EQ(BrevantConstants::interChannels(BrevantVariant::micro), 192);
  EXPECT_EQ(BrevantConstants::interChannels(BrevantVariant::nano), 128);
}

TEST(BrevantErrorTest, DescriptionsReadAsSpecified) {
  // what() returns a C string, so STREQ is needed to compare the characters; EXPECT_EQ would
  // compare two addresses.
  EXPECT_STREQ(BrevantError::durationOverflow(2049, 2048).what(),
               "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
  EXPECT_STREQ(BrevantError::notInitialized().what(), "Brevant backend is not initialized; call initialize() first.");
  EXPECT_STREQ(BrevantError::corruptedModel("encoder.mlmodelc", "bad").what(),
               "Brevant model encoder.mlmodelc failed to load: bad");
  EXPECT_STREQ(BrevantError::downloadFailed("x").what(), "Brevant model download failed: x");
  EXPECT_STREQ(BrevantError::predictionFailed("y").what(), "Brevant CoreML prediction failed: y");
  // textForm() is separate from the sentence in what(): it gives the case name with its arguments,
  // in the order they were passed.
  EXPECT_EQ(BrevantError::durationOverflow(2049, 2048).textForm(), "durationOverflow(2049, 2048)");
}

}  // namespace
}  // namespace vocastrand::tts::brevant
