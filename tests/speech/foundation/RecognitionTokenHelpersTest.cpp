/*
 * Covers helpers for the tokens of a speech recogniser: frame counts and punctuation ids, edit
 * distance, language codes with their scripts, and a filter that picks the best-scoring token
 * written in a wanted script. The filter tests check the winner and its probability separately,
 * because the probability is measured against all scored candidates, including those the script
 * rules out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "speech/foundation/ASRConstants.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/foundation/TokenLanguageFilter.hpp"

namespace {

using namespace vocastrand;
namespace F = vocastrand::TokenLanguageFilter;

// The UTF-8 bytes of U+2581, which the vocabularies below put in front of a word.
const std::string mark = "\xE2\x96\x81";  // ▁

TEST(ASRConstantsTest, DerivedCountsAndPunctuationIds) {
  // A frame covers 1280 samples and a started frame counts in full: 1281 samples give 2, and
  // 240000 / 1280 = 187.5 gives 188.
  const std::vector<std::pair<std::int64_t, int>> frames = {{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}};
  for (const auto& [samples, expected] : frames) {
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), expected) << samples;
  }
  // Both rates work out to 0.3 seconds: 22050 * 0.3 = 6615.
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(22050), 6615);
  EXPECT_DOUBLE_EQ(ASRConstants::secondsPerEncoderFrame,
                   double(ASRConstants::samplesPerEncoderFrame) / double(ASRConstants::sampleRate));
  EXPECT_EQ(ASRConstants::punctuationTokens(), (std::vector<int>{7883, 7956, 8020}));

  // A token counts when a single punctuation mark is left after at most one word mark or space.
  // Ids 4 and 8 have two in front, 5 has a letter and 9 is empty. Ids 6 and 7 are the ideographic
  // full stop and the full-width question mark.
  const TokenVocabulary vocabulary = {
      {1, mark + "."}, {2, "?"}, {3, " !"}, {4, mark + mark + "."}, {5, "a."},
      {6, "\xE3\x80\x82"}, {7, mark + "\xEF\xBC\x9F"}, {8, "  ."}, {9, ""},
  };
  EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int>{1, 2, 3, 6, 7}));
}

TEST(StringUtilsTest, EditDistanceTable) {
  struct Case {
    std::string a, b;
    int distance;
  };
  // Distances count characters as a reader sees them, not bytes or code points. By code points the
  // two spellings of é would differ by 2, a substitution and an insertion.
  const std::vector<Case> cases = {
      {"kitten", "sitting", 3},
      {"", "abc", 3},
      {"abc", "", 3},
      {"", "", 0},
      {"flaw", "lawn", 2},
      {"ab", "ba", 2},  // no transpositions
      {"Abc", "abc", 1},  // case-sensitive
      {"caf\xC3\xA9", "cafe\xCC\x81", 0},  // precomposed é against e + combining acute
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x91\x8D", 1},  // one emoji with a skin tone is one character
      {"na\xC3\xAFve", "naive", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringUtils::levenshteinDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
  }
  // Drop the 2 and append the 5.
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3, 4}, std::vector<int>{1, 3, 4, 5}), 2);
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{"the", "cat"},
                                             std::vector<std::string>{"the", "cat", "sat"}),
            1);
}

TEST(LanguageTest, CodesAndScripts) {
  // A new language needs this count raised, and the checks of the first and last entry keep the
  // order fixed.
  ASSERT_EQ(allLanguages().size(), 28u);
  EXPECT_EQ(allLanguages().front(), Language::english);
  EXPECT_EQ(allLanguages().back(), Language::greek);
  EXPECT_EQ(languageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(languageFromRawValue("sr"), Language::serbian);
  EXPECT_EQ(script(Language::serbian), Script::cyrillic);
  EXPECT_EQ(script(Language::greek), Script::greek);
  EXPECT_EQ(script(Language::maltese), Script::latin);
  // The round trip catches a language whose code is missing from either direction of the mapping.
  for (Language language : allLanguages()) EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
}

TEST(TokenLanguageFilterTest, ScriptMembership) {
  struct Case {
    std::string text;
    Script script;
    bool matches;
  };
  // Digits, spaces and common punctuation fit each script they are tried with here, and empty text
  // matches as well, while control characters and broken UTF-8 fail. The literal is split before
  // the "e" because a hex escape would otherwise take that letter as another digit.
  const std::vector<Case> cases = {
      {"hello, 42!", Script::latin, true},
      {"stra\xC3\x9F" "e", Script::latin, true},
      {"\xC3\xB1", Script::latin, true},
      {"\xCE\xA9", Script::latin, false},       // Ω
      {"\x01", Script::latin, false},           // control character
      {"\xC2\x85", Script::latin, false},       // U+0085
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", Script::cyrillic, true},  // привет
      {"123 ?", Script::cyrillic, true},
      {"hello", Script::cyrillic, false},
      {"\xCE\xB3\xCE\xB5\xCE\xB9\xCE\xB1", Script::greek, true},  // γεια
      {"a", Script::greek, false},
      {"", Script::greek, true},
      {"\xFF", Script::latin, false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(F::matches(c.text, c.script), c.matches) << c.text;
}

TEST(TokenLanguageFilterTest, PicksTheBestCandidateOfTheScript) {
  const TokenVocabulary vocabulary = {
      {10, mark + "hello"},
      {11, mark + "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {12, mark + "123"},
      {13, mark},
      {14, mark + "\xCE\xA9"},
      {15, mark + "stra\xC3\x9F" "e"},
  };
  // Id 99 has the highest logit but no vocabulary entry, so it cannot win, yet it still weighs in
  // the probability.
  const std::vector<int> ids = {10, 99, 11, 12, 13};
  const std::vector<float> logits = {5.0f, 9.0f, 1.0f, 3.0f, 2.0f};
  // hello is skipped for cyrillic, id 99 has no entry; 123 (3.0) beats the bare mark and привет.
  const auto best = F::filterTopK(ids, logits, vocabulary, Script::cyrillic);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->tokenId, 12);
  float sum = 0;
  // Sums over all five candidates, skipped ones included. Subtracting the largest logit, 9, keeps
  // the exponentials small and leaves the ratio unchanged.
  for (float l : logits) sum += std::exp(l - 9.0f);
  EXPECT_NEAR(best->probability, std::exp(3.0f - 9.0f) / sum, 1e-6);

  // Logits [2, 1] where only the second is kept.
  const std::vector<int> pair = {14, 15};
  const auto second = F::filterTopK(pair, std::vector<float>{2.0f, 1.0f}, vocabulary, Script::latin);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->tokenId, 15);
  // e / (e^2 + e) = 1 / (1 + e), about 0.2689. Without the skipped candidate in the sum it would
  // be 1.
  EXPECT_NEAR(second->probability, 0.2689f, 1e-4);

  // Equal logits: the earlier candidate wins. Only the shorter list's length counts.
  const auto tie = F::filterTopK(std::vector<int>{12, 13, 10}, std::vector<float>{1.0f, 1.0f}, vocabulary,
                                 Script::latin);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->tokenId, 12);
  // Two equal logits share the sum; the third id has no logit and adds nothing.
  EXPECT_NEAR(tie->probability, 0.5f, 1e-6);

  // No winner in three ways: no candidates, a candidate in another script, and an id without an
  // entry.
  EXPECT_EQ(F::filterTopK({}, {}, vocabulary, Script::latin), std::nullopt);
  EXPECT_EQ(F::filterTopK(std::vector<int>{14}, std::vector<float>{1.0f}, vocabulary, Script::latin), std::nullopt);
  EXPECT_EQ(F::filterTopK(std::vector<int>{99}, std::vector<float>{1.0f}, vocabulary, Script::latin), std::nullopt);

  // Non-finite logits give probability 0 but still a winner.
  const float inf = std::numeric_limits<float>::infinity();
  // A softmax over infinity meets inf - inf or inf / inf, which is NaN; callers must get a plain 0
  // instead.
  const auto infinite = F::filterTopK(std::vector<int>{15}, std::vector<float>{inf}, vocabulary, Script::latin);
  ASSERT_TRUE(infinite);
  EXPECT_EQ(infinite->probability, 0.0f);
}

}  // namespace
