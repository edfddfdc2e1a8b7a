// The constrained-CTC verdict on a candidate replacement over synthetic log-probabilities, its
// reasons and debug lines, and the threshold rules, stopword lists and reason rewording the passes
// use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::vocabulary;
using vocastrand::asr::ctc::CtcKeywordSpotter;
using vocastrand::asr::ctc::CtcModels;
using vocastrand::asr::ctc::CustomVocabularyContext;
using vocastrand::asr::ctc::LogProbRows;
using Config = VocabularyRescorer::Config;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double frame = 0.08;

// 20 frames over the fixture's 10 columns: a scripted token has log-probability 0 on its frame and
// every other column −10; an unscripted frame is a sure blank.
LogProbRows rows(const std::vector<std::pair<int, std::int64_t>>& scripted) {
  LogProbRows result(20, std::vector<float>(10, -10.0F));
  for (auto& row : result) row[vocabularytests::fixtureBlankId] = 0.0F;
  for (const auto& [at, token] : scripted) {
    result[at][vocabularytests::fixtureBlankId] = -10.0F;
    result[at][token] = 0.0F;
  }
  return result;
}

class CtcCandidateEvaluationTest : public ::testing::Test {
 protected:
  CtcCandidateEvaluationTest() { vocabularytests::writeTokenizerJson(dir.path()); }

  VocabularyRescorer rescorer(Config config = {}, bool withTokenizer = true) {
    auto spotter = std::make_shared<const CtcKeywordSpotter>(CtcModels{}, vocabularytests::fixtureBlankId);
    return VocabularyRescorer(spotter, CustomVocabularyContext{}, config,
                              withTokenizer ? std::optional<CtcTokenizer>(CtcTokenizer::load(dir.path())) : std::nullopt);
  }
  // "ab" ([8], "▁ab") proposed for the words of `phrase` spoken over frames [startFrame, endFrame).
  static CTCMatchCandidate candidate(const std::string& phrase, int startFrame, int endFrame, std::int64_t spanLength = 1) {
    CTCMatchCandidate c;
    c.origin = spanLength == 1 ? CandidateOrigin::termCentricSingleWord : CandidateOrigin::termCentricMultiWord;
    c.originalPhrase = phrase;
    c.vocabTerm = "ab";
    c.vocabTokens = {8};
    c.similarity = 0.6F;
    c.spanLength = spanLength;
    // A quarter frame in, so that truncation to frames is unambiguous.
    c.spanStartTime = (startFrame + 0.25) * frame;
    c.spanEndTime = (endFrame + 0.25) * frame;
    return c;
  }

  testsupport::TempDir dir;
};

TEST_F(CtcCandidateEvaluationTest, TheBoostedTermMustBeatTheOriginalPhrase) {
  struct Case {
    std::string name;
    LogProbRows logProbs;
    CTCMatchCandidate candidate;
    float cbw;
    double margin;
    CTCMatchResult expected;
  };
  const std::vector<Case> cases = {
      {"the term is spoken", rows({{5, 8}}), candidate("c", 5, 7), 3.0F, 0.1,
       {true, true, -10.0F, 3.0F, 0.0F, -10.0F, 3.0F, "ab", "CTC-vs-CTC: 'ab'=3.00 > 'c'=-10.00"}},
      // A tie keeps the transcript's words.
      {"a tie", rows({{5, 7}}), candidate("c", 5, 7), 10.0F, 0.1,
       {false, true, 0.0F, 0.0F, -10.0F, 0.0F, 10.0F, "ab", "CTC-vs-CTC: 'ab'=0.00 <= 'c'=0.00"}},
      // The span's leading capital is carried over; several words say so in the reason.
      {"several words", rows({{5, 8}}), candidate("Cab c", 2, 9, 2), 3.0F, 0.0,
       {true, true, -10.0F, 3.0F, 0.0F, -10.0F, 3.0F, "Ab", "CTC-vs-CTC (multi-word): 'ab'=3.00 > 'Cab c'=-10.00"}},
      // The window starts at frame 0 when the margin reaches before the audio...
      {"margin before the audio", rows({{0, 8}, {3, 7}}), candidate("c", 0, 1), 3.0F, 0.1,
       {true, true, -10.0F, 3.0F, 0.0F, -10.0F, 3.0F, "ab", "CTC-vs-CTC: 'ab'=3.00 > 'c'=-10.00"}},
      // ...and ends at the last frame when it reaches past it.
      {"margin past the audio", rows({{19, 8}}), candidate("c", 18, 19), 3.0F, 0.5,
       {true, true, -10.0F, 3.0F, 0.0F, -10.0F, 3.0F, "ab", "CTC-vs-CTC: 'ab'=3.00 > 'c'=-10.00"}},
      // The margin widens the window: the phrase spoken one frame outside the span is found.
      {"margin widens", rows({{4, 7}, {5, 8}}), candidate("c", 5, 6), 3.0F, 0.1,
       {true, true, 0.0F, 3.0F, 0.0F, 0.0F, 3.0F, "ab", "CTC-vs-CTC: 'ab'=3.00 > 'c'=0.00"}},
      {"no margin", rows({{4, 7}, {5, 8}}), candidate("c", 5, 6), 3.0F, 0.0,
       {true, true, -10.0F, 3.0F, 0.0F, -10.0F, 3.0F, "ab", "CTC-vs-CTC: 'ab'=3.00 > 'c'=-10.00"}},
      // An original phrase with more tokens than the window has frames cannot be placed: any
      // finite boosted term wins, and the missing score is absent.
      {"original does not fit", rows({{5, 8}}), candidate("c ab c", 5, 7), 3.0F, 0.0,
       {true, true, -inf, 3.0F, 0.0F, std::nullopt, 3.0F, "ab", "CTC-vs-CTC: 'ab'=3.00 > 'c ab c'=-inf"}},
      // An empty window: nothing can be placed and the words stay.
      {"empty window", rows({{5, 8}}), candidate("c", 5, 5), 3.0F, 0.0,
       {false, true, -inf, -inf, std::nullopt, std::nullopt, 3.0F, "ab", "CTC-vs-CTC: 'ab'=-inf <= 'c'=-inf"}},
  };
  const VocabularyRescorer r = rescorer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.evaluateCTCMatch(c.candidate, c.logProbs, frame, c.cbw, c.margin), c.expected);
  }
}

TEST_F(CtcCandidateEvaluationTest, FramesThatAreNotNumbersStillGiveAWindow) {
  const VocabularyRescorer r = rescorer();
  // A zero frame duration: every time is infinitely many frames, so the window is the whole audio.
  const CTCMatchResult zero = r.evaluateCTCMatch(candidate("c", 5, 7), rows({{1, 8}, {18, 7}}), 0.0, 3.0F, 0.1);
  EXPECT_EQ(zero.rawVocabularyCTCScore, 0.0F);
  EXPECT_EQ(zero.rawOriginalCTCScore, 0.0F);
  // A time that is not a number counts as frame 0.
  CTCMatchCandidate unknownStart = candidate("c", 5, 7);
  unknownStart.spanStartTime = std::nan("");
  const CTCMatchResult fromStart = r.evaluateCTCMatch(unknownStart, rows({{1, 8}}), frame, 3.0F, 0.0);
  EXPECT_EQ(fromStart.rawVocabularyCTCScore, 0.0F);
  EXPECT_TRUE(fromStart.shouldReplace);
}

TEST_F(CtcCandidateEvaluationTest, TheTermWithoutItsBoundaryWinsWhenItFitsBetterAndSetsTheBoost) {
  Config tapered;
  tapered.shortTermCbwTaperPivot = 4;
  tapered.shortTermCbwTaperExponent = 2.0F;
  VocabularyRescorer r = rescorer(tapered);
  r.setDebugMode(true);
  testsupport::RecordingLog log;
  // "a", "b" spoken on frames 5 and 6: [2, 3] scores 0, the boundary form [8] −10. Two tokens
  // earn 4 × (2/4)² = 1.
  const CTCMatchResult result = r.evaluateCTCMatch(candidate("c", 5, 7), rows({{5, 2}, {6, 3}}), frame, 4.0F, 0.1);
  EXPECT_EQ(result, (CTCMatchResult{true, true, -10.0F, 1.0F, 0.0F, -10.0F, 1.0F, "ab", "CTC-vs-CTC: 'ab'=1.00 > 'c'=-10.00"}));
  EXPECT_EQ(log.messages("VocabularyRescorer"), (std::vector<std::string>{
                                                    "  'c' vs 'ab' (sim=0.60, span=1)",
                                                    "    TDT span: [0.42-0.58s]",
                                                    "    CTC('c'): -10.00",
                                                    "    CTC('ab' [no-boundary]): 0.00 + cbw=adaptive=1.00 (base=4.0, tokens=2) = 1.00",
                                                    "    -> REPLACE (vocab > original)",
                                                }));
  for (const auto& record : log.records()) EXPECT_EQ(record.type, vocastrand::AppLogger::RecordType::debug);

  // With the boundary form spoken it stays chosen: one token, 4 × (1/4)² = 0.25. Adaptive
  // boosting off: the plain weight, shown with two decimals.
  Config plain = tapered;
  plain.useAdaptiveThresholds = false;
  VocabularyRescorer off = rescorer(plain);
  off.setDebugMode(true);
  testsupport::RecordingLog plainLog;
  const CTCMatchResult kept = off.evaluateCTCMatch(candidate("Cab c", 2, 9, 2), rows({{5, 8}, {6, 7}}), frame, 4.5F, 0.0);
  EXPECT_EQ(kept.effectiveBoost, 4.5F);
  EXPECT_EQ(kept.boostedVocabScore, 4.5F);
  EXPECT_EQ(plainLog.messages("VocabularyRescorer"), (std::vector<std::string>{
                                                         "  [MULTI] 'Cab c' vs 'ab' (sim=0.60, span=2)",
                                                         "    TDT span: [0.18-0.74s]",
                                                         "    CTC('Cab c'): -7.50",
                                                         "    CTC('ab' [boundary]): 0.00 + cbw=4.50 = 4.50",
                                                         "    -> REPLACE (vocab > original)",
                                                     }));
  EXPECT_NEAR(r.evaluateCTCMatch(candidate("c", 5, 7), rows({{5, 8}}), frame, 4.0F, 0.1).effectiveBoost.value(), 0.25F,
              1e-6);

  // Without the debug switch nothing is logged.
  r.setDebugMode(false);
  testsupport::RecordingLog quiet;
  r.evaluateCTCMatch(candidate("c", 5, 7), rows({{5, 8}}), frame, 4.0F, 0.1);
  EXPECT_TRUE(quiet.records().empty());
}

TEST_F(CtcCandidateEvaluationTest, WithoutATokenizerNoComparisonRuns) {
  VocabularyRescorer r = rescorer({}, false);
  r.setDebugMode(true);
  testsupport::RecordingLog log;
  const CTCMatchResult result = r.evaluateCTCMatch(candidate("Cab", 5, 7), rows({{5, 8}}), frame, 3.0F, 0.1);
  EXPECT_EQ(result, (CTCMatchResult{false, false, -inf, 0.0F, 0.0F, std::nullopt, std::nullopt, "ab", "No tokenizer available"}));
  EXPECT_EQ(log.messages("VocabularyRescorer"),
            (std::vector<std::string>{"  [WARN] No tokenizer - skipping CTC comparison for 'Cab'"}));
  const CTCMatchResult empty = r.evaluateCTCMatch(candidate("c", 5, 5), rows({}), frame, 3.0F, 0.0);
  EXPECT_EQ(empty.boostedVocabScore, -inf);
  EXPECT_EQ(empty.rawVocabularyCTCScore, std::nullopt);
  EXPECT_EQ(nonNumericComparisonReason(result.reason, false, false), "No tokenizer available");
}

TEST_F(CtcCandidateEvaluationTest, ThresholdRulesForShortWordsAndStopwords) {
  VocabularyRescorer r = rescorer();
  r.setDebugMode(true);
  testsupport::RecordingLog log;
  struct LengthCase {
    std::string word, term;
    float similarity, threshold, expected;
  };
  const std::vector<LengthCase> lengthCases = {
      {"ai", "OpenAI", 0.9F, 0.6F, 0.8F},        // ratio 2/6: raised, logged
      {"ai", "OpenAI", 0.5F, 0.6F, 0.8F},        // raised, not logged (the candidate failed already)
      {"kube", "Kubernetes", 0.7F, 0.9F, 0.9F},  // never lowered
      {"kuber", "Kubernetes", 0.7F, 0.6F, 0.6F}, // five characters: unchanged
      {"abc", "abcd", 0.7F, 0.6F, 0.6F},         // ratio 0.75: unchanged
      {"\u00E9t\u00E9", "\u00E9t\u00E9s", 0.7F, 0.6F, 0.6F},  // characters, not bytes: ratio 0.75
  };
  for (const LengthCase& c : lengthCases) {
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules(c.word, c.term, c.similarity, c.threshold), c.expected) << c.word << " " << c.term;
  }
  EXPECT_TRUE(r.checkStopwordRules(std::string("the"), "Thee"));
  EXPECT_TRUE(r.checkStopwordRules(std::string("thought"), "Thor"));
  EXPECT_FALSE(r.checkStopwordRules(std::string("kube"), "Kubernetes"));
  EXPECT_FLOAT_EQ(r.checkStopwordRules(std::vector<std::string>{"in", "the", "cloud"}, 0.6F), 0.85F);
  EXPECT_FLOAT_EQ(r.checkStopwordRules(std::vector<std::string>{"go", "cloud"}, 0.6F), 0.6F);
  EXPECT_FLOAT_EQ(r.checkStopwordRules(std::vector<std::string>{"why", "not"}, 0.9F), 0.9F);
  EXPECT_EQ(log.messages("VocabularyRescorer"),
            (std::vector<std::string>{
                "    [LENGTH] 'ai' too short (ratio=0.33), raising threshold to 0.80",
                "    [STOPWORD] 'the' is a stopword, skipping replacement with 'Thee'",
                "    [STOPWORD] 'thought' is a stopword, skipping replacement with 'Thor'",
                "    [STOPWORD] span 'in the cloud' contains stopword, raising threshold to 0.85",
                "    [STOPWORD] span 'why not' contains stopword, raising threshold to 0.90",
            }));

  struct FloorCase {
    float threshold;
    std::int64_t span;
    float expected;
  };
  for (const FloorCase& c : std::vector<FloorCase>{{0.5F, 2, 0.55F}, {0.55F, 3, 0.55F}, {0.6F, 2, 0.6F}, {0.3F, 1, 0.3F}}) {
    EXPECT_FLOAT_EQ(multiWordThresholdFloor(c.threshold, c.span), c.expected);
  }
}

TEST_F(CtcCandidateEvaluationTest, TheTwoStopwordLists) {
  const auto& single = stopwords();
  const auto& multi = multiWordStopwords();
  EXPECT_EQ(single.size(), 122u);
  EXPECT_EQ(multi.size(), 83u);
  for (const std::string& word : multi) EXPECT_TRUE(single.contains(word)) << word;
  for (const char* word : {"go", "thought", "just", "last", "new", "way"}) {
    EXPECT_TRUE(single.contains(word)) << word;
    EXPECT_FALSE(multi.contains(word)) << word;
  }
  for (const char* word : {"a", "between", "am", "could", "them", "those", "why"}) EXPECT_TRUE(multi.contains(word)) << word;
  for (const char* word : {"The", "kube", "", "not"}) EXPECT_FALSE(single.contains(word)) << word;
}

TEST_F(CtcCandidateEvaluationTest, ReasonsWithoutFiniteNumbersAreReworded) {
  struct Case {
    std::string reason;
    bool performed, passed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"No tokenizer available", false, false, "No tokenizer available"},
      {"Empty tokens for original phrase", true, true, "Empty tokens for original phrase"},
      {"CTC-vs-CTC: 'ab'=-inf <= 'c'=-inf", false, false,
       "CTC comparison unavailable: required finite score evidence was missing"},
      {"CTC-vs-CTC: 'ab'=3.00 > 'c'=-inf", true, true,
       "CTC comparison passed: one or more finite diagnostic scores were unavailable"},
      {"CTC-vs-CTC: 'ab'=-inf <= 'c'=-inf", true, false,
       "CTC comparison rejected: one or more finite diagnostic scores were unavailable"},
      {"a>b", true, true, "a>b"},
  };
  for (const Case& c : cases) EXPECT_EQ(nonNumericComparisonReason(c.reason, c.performed, c.passed), c.expected);
}

}  // namespace
