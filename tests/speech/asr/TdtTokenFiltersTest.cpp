// The decoder's script filter and French blocklist on chosen tokens and their top-K candidates.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/asr/TdtDecoderV3.hpp"

namespace {

using namespace vocastrand;
using vocastrand::asr::TdtDecoderV3;

// The blank id given to both filters. The vocabulary below has no entry for it, so it has no text
// there to classify.
constexpr std::int64_t blank = 8192;

const TokenVocabulary& vocabulary() {
  // Static because callers keep a reference to it and scriptFilter takes its address as a default
  // argument. Ids such as 999 have no entry.
  static const TokenVocabulary words = {
      {10, "▁при"}, {11, "▁przy"}, {12, "▁pri"}, {13, "42"}, {14, "▁"}, {15, "▁δ"}, {16, "▁да"},
      {506, "▁the"}, {1502, "▁and"}, {42, "▁le"}, {43, "▁и"}, {44, "."},
  };
  return words;
}

struct Filtered {
  std::int64_t label;
  float score;
};

Filtered scriptFilter(std::int64_t label, std::vector<std::int32_t> ids, std::vector<float> logits,
                      std::optional<Language> language, const TokenVocabulary* words = &vocabulary()) {
  // The filter rewrites label and score in place. Starting from 0.5, which a float holds exactly,
  // lets a case tell an untouched score from a recomputed one.
  Filtered out{label, 0.5F};
  TdtDecoderV3::tokenLanguageFilter(out.label, out.score, &ids, &logits, language, words, blank);
  return out;
}

TEST(TdtTokenFilters, ScriptFilterReplacesTokensOutsideTheLanguagesScript) {
  // Token 10 is Cyrillic, so for Polish the Latin candidate with the highest logit takes over: 11
  // at 8.0, ahead of 12 at 7.5. Its confidence is a softmax over all three logits, the rejected
  // one included: shifted by 9.0, that is 0.3679 / (1 + 0.3679 + 0.2231) = 0.2312.
  const Filtered przy = scriptFilter(10, {10, 11, 12}, {9.0F, 8.0F, 7.5F}, Language::polish);
  EXPECT_EQ(przy.label, 11);
  EXPECT_NEAR(przy.score, std::exp(-1.0) / (1 + std::exp(-1.0) + std::exp(-1.5)), 1e-6);
  EXPECT_NEAR(przy.score, 0.2312, 1e-4);

  struct Case {
    const char* name;
    std::int64_t label;
    std::optional<Language> language;
    std::vector<std::int32_t> ids;
    std::vector<float> logits;
  };
  // Each leaves the token and its confidence as they were.
  const std::vector<Case> unchanged = {
      {"digits belong to every script", 13, Language::russian, {16, 13}, {5, 4}},
      {"punctuation belongs to every script", 44, Language::greek, {15, 44}, {5, 4}},
      {"a lone word marker", 14, Language::russian, {16, 14}, {5, 4}},
      {"a token already in the script", 16, Language::russian, {11, 16}, {5, 4}},
      {"no candidate in the script", 10, Language::polish, {10, 43, 16}, {3, 2, 1}},
      {"no language", 10, std::nullopt, {11}, {5}},
      {"no candidates", 10, Language::polish, {}, {}},
      {"the blank", blank, Language::polish, {11}, {5}},
      {"a token without text", 999, Language::polish, {11}, {5}},
  };
  for (const Case& c : unchanged) {
    const Filtered out = scriptFilter(c.label, c.ids, c.logits, c.language);
    EXPECT_EQ(out.label, c.label) << c.name;
    EXPECT_EQ(out.score, 0.5F) << c.name;
  }
  // With a null or an empty vocabulary no candidate has text to judge, so the label stays although
  // 11 would fit Polish.
  EXPECT_EQ(scriptFilter(10, {11}, {5}, Language::polish, nullptr).label, 10);
  const TokenVocabulary none;
  EXPECT_EQ(scriptFilter(10, {11}, {5}, Language::polish, &none).label, 10);
  // Lists of different lengths: only the shorter length is considered.
  EXPECT_EQ(scriptFilter(10, {10, 12, 11}, {9.0F, 1.0F}, Language::polish).label, 12);
}

TEST(TdtTokenFilters, FrenchBlocklistTakesTheBestLatinCandidateOffTheList) {
  struct Case {
    const char* name;
    std::int64_t label;
    std::vector<std::int32_t> ids;
    std::vector<float> logits;
    std::int64_t expectedLabel;
    float expectedScore;
  };
  // The softmax denominator for logits 5, 4, 3, 2, each lowered by the largest, which leaves the
  // ratios unchanged: about 1.5530. Id 42 scores 0.0498 / 1.5530 = 0.0321 at logit 2 and 0.3679 /
  // 1.5530 = 0.2369 at logit 4.
  const double sum4 = std::exp(0.0) + std::exp(-1.0) + std::exp(-2.0) + std::exp(-3.0);
  const std::vector<Case> cases = {
      {"listed ids and the blank are skipped", 506, {506, blank, 1502, 42}, {5, 4, 3, 2}, 42,
       static_cast<float>(std::exp(-3.0) / sum4)},
      {"the softmax spans every logit given", 506, {506, 42}, {5, 4, 3, 2}, 42, static_cast<float>(std::exp(-1.0) / sum4)},
      {"a token off the list stays", 42, {506, 1502}, {5, 4}, 42, 0.5F},
      {"only listed or non-Latin candidates", 506, {1502, 43, 10}, {5, 4, 3}, 506, 0.5F},
      {"no candidates", 506, {}, {}, 506, 0.5F},
  };
  for (const Case& c : cases) {
    Filtered out{c.label, 0.5F};
    TdtDecoderV3::applyEnglishBlocklist(out.label, out.score, c.ids, c.logits, vocabulary(), blank);
    EXPECT_EQ(out.label, c.expectedLabel) << c.name;
    EXPECT_NEAR(out.score, c.expectedScore, 1e-6) << c.name;
  }
  // Pins the size of the list, so adding or dropping an id fails here until the number is changed
  // too.
  EXPECT_EQ(TdtDecoderV3::englishBlocklistIds().size(), 44u);
  EXPECT_TRUE(TdtDecoderV3::englishBlocklistIds().contains(7603));
}

}  // namespace
