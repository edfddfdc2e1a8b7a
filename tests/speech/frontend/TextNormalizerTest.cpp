// The inverse-normalization wrapper: plain calls, the guard for ambiguous words, recognition
// results, custom rules and the version.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "speech/asr/ASRResult.hpp"
#include "speech/frontend/ITN/TextNormalizer.hpp"

namespace {

using vocastrand::asr::ASRResult;
using vocastrand::asr::TokenTiming;
using vocastrand::frontend::TextNormalizer;

const std::string kPlaceholder0 = "\uE000";
const std::string kPlaceholder1 = "\uE001";

class TextNormalizerTest : public ::testing::Test {
 protected:
  void SetUp() override { normalizer.clearRules(); }
  void TearDown() override { normalizer.clearRules(); }
  TextNormalizer normalizer;
};

TEST_F(TextNormalizerTest, PlainCallsReachTheLibrary) {
  EXPECT_EQ(normalizer.normalize("twenty five dollars"), "$25");
  EXPECT_EQ(normalizer.normalizeSentence("twenty five dollars on March third"), "$25 on March 3");
  EXPECT_EQ(normalizer.normalizeSentence("twenty five dollars", 1), "20 5 dollars");
  EXPECT_EQ(normalizer.normalizeSentence("twenty five dollars", 0), "$25");
  EXPECT_FALSE(normalizer.tnNormalize("$5").empty());
  EXPECT_NE(normalizer.tnNormalizeSentence("I paid $5 today"), "I paid $5 today");
  EXPECT_EQ(normalizer.version(), "0.3.0");
  EXPECT_TRUE(normalizer.isNativeAvailable);
  EXPECT_TRUE(normalizer.isTnAvailable());
  EXPECT_EQ(&TextNormalizer::shared(), &TextNormalizer::shared());
}

TEST_F(TextNormalizerTest, TextsTheLibraryCannotTakeComeBackUnchanged) {
  const std::string illFormed = "one \xC3";
  EXPECT_EQ(normalizer.normalize(illFormed), illFormed);
  EXPECT_EQ(normalizer.normalizeSentence(illFormed), illFormed);
  // A NUL would hide the rest of the text from the library; nothing after it may be lost.
  const std::string withNul("five dollars\0 and the rest", 26);
  EXPECT_EQ(normalizer.normalize(withNul), withNul);
  EXPECT_EQ(normalizer.normalizeSentence(withNul), withNul);
  EXPECT_EQ(normalizer.tnNormalize(withNul), withNul);
}

TEST_F(TextNormalizerTest, TextWithoutAmbiguousWordsPassesUntouched) {
  const auto mask = TextNormalizer::maskAmbiguousWords("  two   words  ");
  EXPECT_EQ(mask.masked, "  two   words  ");
  EXPECT_TRUE(mask.restore.empty());
  EXPECT_EQ(normalizer.normalizeSentence("  hello   there  "), "hello there");
}

TEST_F(TextNormalizerTest, OrdinaryUsesAreMaskedAndRestored) {
  auto mask = TextNormalizer::maskAmbiguousWords("  the   Period of time ");
  EXPECT_EQ(mask.masked, "the " + kPlaceholder0 + " of time");
  ASSERT_EQ(mask.restore.size(), 1u);
  EXPECT_EQ(mask.restore.at(0xE000), "Period");
  EXPECT_EQ(normalizer.normalizeSentence("the Period of twenty years"), "the Period of 20 years");

  // A single word is never masked, whatever its class; "period." is not one of the words.
  EXPECT_TRUE(TextNormalizer::maskAmbiguousWords("period").restore.empty());
  EXPECT_EQ(normalizer.normalizeSentence("period"), ".");
  EXPECT_TRUE(TextNormalizer::maskAmbiguousWords("the period.").restore.empty());

  // Each occurrence is classed where it stands and gets its own placeholder.
  mask = TextNormalizer::maskAmbiguousWords("a dash and another dash");
  EXPECT_EQ(mask.masked, "a " + kPlaceholder0 + " and another " + kPlaceholder1);
  EXPECT_EQ(normalizer.normalizeSentence("a dash and another dash"), "a dash and another dash");
}

TEST_F(TextNormalizerTest, EachWordIsClassedAtItsOwnPlace) {
  // The first "dash" (inside "dashboard" and as a verb) must not decide for the later noun.
  auto mask = TextNormalizer::maskAmbiguousWords("dashboard we dash past the dash");
  EXPECT_EQ(mask.masked, "dashboard we " + kPlaceholder0 + " past the " + kPlaceholder1);
  // Symbol uses are left to the library.
  mask = TextNormalizer::maskAmbiguousWords("one dot two");
  EXPECT_TRUE(mask.restore.empty());
  EXPECT_EQ(normalizer.normalizeSentence("john dot smith at example dot com"), "john.smith@example.com");
  EXPECT_EQ(normalizer.normalizeSentence("we grew twenty five percent"), "we grew 25 %");
  EXPECT_EQ(normalizer.normalizeSentence("a small percent of them"), "a small percent of them");
}

TEST_F(TextNormalizerTest, PlaceholdersAreCharactersTheTextDoesNotHold) {
  const std::string text = "the " + kPlaceholder0 + " and the dash";
  const auto mask = TextNormalizer::maskAmbiguousWords(text);
  EXPECT_EQ(mask.masked, "the " + kPlaceholder0 + " and the " + kPlaceholder1);
  ASSERT_EQ(mask.restore.size(), 1u);
  EXPECT_EQ(mask.restore.at(0xE001), "dash");
  EXPECT_EQ(normalizer.normalizeSentence(text), text);
}

TEST_F(TextNormalizerTest, MaskedWordsAreRestoredWhereverTheRuleMovedThem) {
  normalizer.addRule("the \uE000 of", "of the \uE000");
  EXPECT_EQ(normalizer.normalizeSentence("the period of"), "of the period");
}

TEST_F(TextNormalizerTest, RecognitionResultsKeepEverythingButTheirMetricsWhenTheTextChanges) {
  vocastrand::ASRPerformanceMetrics metrics;
  metrics.totalProcessingTime = 0.5;
  const std::vector<TokenTiming> timings = {{"twenty", 1, 0.0, 0.3, 0.9F}, {"five", 2, 0.3, 0.5, 0.8F}};
  const ASRResult spoken("pay twenty five dollars", 0.75F, 2.0, 0.1, timings, metrics,
                         std::vector<std::string>{"pay"}, std::vector<std::string>{"dollars"});
  const ASRResult written = normalizer.normalize(spoken);
  EXPECT_EQ(written.text, "pay $25");
  EXPECT_FLOAT_EQ(written.confidence, 0.75F);
  EXPECT_DOUBLE_EQ(written.duration, 2.0);
  EXPECT_DOUBLE_EQ(written.processingTime, 0.1);
  EXPECT_EQ(written.tokenTimings, timings);
  EXPECT_FALSE(written.performanceMetrics.has_value());
  EXPECT_EQ(written.ctcDetectedTerms, spoken.ctcDetectedTerms);
  EXPECT_EQ(written.ctcAppliedTerms, spoken.ctcAppliedTerms);

  const ASRResult unchanged("hello there", 0.5F, 1.0, 0.1, std::nullopt, metrics);
  EXPECT_EQ(normalizer.normalize(unchanged), unchanged);
  // Canonically equivalent texts count as unchanged.
  const ASRResult decomposed("cafe\u0301 ole\u0301", 0.5F, 1.0, 0.1, std::nullopt, metrics);
  EXPECT_TRUE(normalizer.normalize(decomposed).performanceMetrics.has_value());
}

TEST_F(TextNormalizerTest, CustomRulesAreProcessWide) {
  normalizer.addRule("open a i", "OpenAI");
  EXPECT_EQ(normalizer.ruleCount(), 1);
  EXPECT_EQ(TextNormalizer::shared().normalizeSentence("i like open a i a lot"), "i like OpenAI a lot");
  std::thread other([] { EXPECT_EQ(TextNormalizer().normalize("Open A I"), "OpenAI"); });
  other.join();
  EXPECT_TRUE(normalizer.removeRule("OPEN A I"));
  EXPECT_FALSE(normalizer.removeRule("open a i"));
  EXPECT_FALSE(normalizer.removeRule(std::string("x\0y", 3)));
  normalizer.addRule(std::string("cut\0short", 9), "x");
  EXPECT_EQ(normalizer.ruleCount(), 0);
  normalizer.addRule("a", "b");
  normalizer.clearRules();
  EXPECT_EQ(normalizer.ruleCount(), 0);
}

}  // namespace
