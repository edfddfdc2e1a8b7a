// The rescoring passes over synthetic log-probabilities with a letter tokenizer: the candidate
// search, the word-centric and term-centric passes, the entry points (dry run and evidence mode)
// and the spotter-anchored rescue. Every replacement is checked with the evidence behind it.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::vocabulary;
using vocastrand::asr::TokenTiming;
using vocastrand::asr::ctc::CtcKeywordSpotter;
using vocastrand::asr::ctc::CtcModels;
using vocastrand::asr::ctc::CustomVocabularyContext;
using vocastrand::asr::ctc::CustomVocabularyTerm;
using vocastrand::asr::ctc::LogProbRows;
using Config = VocabularyRescorer::Config;
using Words = std::vector<RescorerWordTiming>;
constexpr double frame = 0.08;
constexpr std::int64_t width = vocabularytests::letterBlankId + 1;

CustomVocabularyTerm term(std::string text, std::vector<std::string> aliases = {},
                          std::optional<float> minSimilarity = std::nullopt) {
  return CustomVocabularyTerm(std::move(text), std::nullopt,
                              aliases.empty() ? std::nullopt : std::optional<std::vector<std::string>>(aliases),
                              std::nullopt, std::nullopt, minSimilarity);
}

// Word k from k s to k + 0.9 s, token k.
Words timedWords(const std::vector<std::string>& words) {
  Words result;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const auto i = static_cast<std::int64_t>(k);
    result.push_back({words[k], static_cast<double>(k), k + 0.9, IndexRange{i, i + 1}});
  }
  return result;
}

// The same words as token timings, one "▁word" piece each.
std::vector<TokenTiming> tokenTimings(const Words& words) {
  std::vector<TokenTiming> tokens;
  for (const auto& word : words) tokens.push_back({"\u2581" + word.word, 0, word.startTime, word.endTime, 1.0F});
  return tokens;
}

class RescoringPassesTest : public ::testing::Test {
 protected:
  RescoringPassesTest() : tokenizer((vocabularytests::writeLetterTokenizerJson(dir.path()), CtcTokenizer::load(dir.path()))) {}

  VocabularyRescorer rescorer(std::vector<CustomVocabularyTerm> terms, Config config = {}) const {
    CustomVocabularyContext vocabulary;
    for (auto& t : terms) {
      if (!t.ctcTokenIds) t.ctcTokenIds = tokenizer.encode(t.text);
    }
    vocabulary.terms = std::move(terms);
    auto spotter = std::make_shared<const CtcKeywordSpotter>(CtcModels{}, vocabularytests::letterBlankId);
    return VocabularyRescorer(spotter, vocabulary, config, tokenizer);
  }
  static Config noRescue() {
    Config config;
    config.spotterRescueEnabled = false;
    return config;
  }
  // `frames` frames of sure blank with the text's letter tokens spoken one a frame from `at` on.
  LogProbRows speech(std::int64_t frames, const std::vector<std::pair<std::int64_t, std::string>>& spoken) const {
    LogProbRows rows(static_cast<std::size_t>(frames), std::vector<float>(width, -20.0F));
    for (auto& row : rows) row[vocabularytests::letterBlankId] = 0.0F;
    for (const auto& [at, text] : spoken) {
      std::int64_t f = at;
      for (std::int64_t token : tokenizer.encode(text)) {
        auto& row = rows[static_cast<std::size_t>(f++)];
        row[vocabularytests::letterBlankId] = -20.0F;
        row[static_cast<std::size_t>(token)] = 0.0F;
      }
    }
    return rows;
  }

  testsupport::TempDir dir;
  CtcTokenizer tokenizer;
};

// ---- Candidate search ----

TEST_F(RescoringPassesTest, CandidateSearchFindsTermsForAWordAloneGluedOrSpread) {
  struct Expected {
    std::string term;
    float similarity;
    std::int64_t span;
  };
  struct Case {
    std::string name;
    std::vector<CustomVocabularyTerm> terms;
    std::string word;
    std::vector<std::string> adjacent;
    float minSimilarity;
    std::vector<Expected> expected;
    std::vector<Expected> treeExpected = {};  // when the tree mode finds more
  };
  const std::vector<Case> cases = {
      {"an empty word", {term("Kubernetes")}, "", {"netes"}, 0.0F, {}},
      {"the word equals the term", {term("Kubernetes")}, "kubernetes", {}, 0.5F, {{"Kubernetes", 1.0F, 1}}},
      // √(10 ÷ 10) leaves the glued match whole; the word alone is below the threshold.
      // The tree is also asked for the spaced phrase "kuber netes" (distance 1), whatever the
      // term's word count.
      {"kuber glued to netes", {term("Kubernetes")}, "kuber", {"netes"}, 0.6F, {{"Kubernetes", 1.0F, 2}},
       {{"Kubernetes", 1.0F, 2}, {"Kubernetes", 1.0F - 1.0F / 11.0F, 2}}},
      // "abc" glued from three words is under 6 characters and never tried; "ab" scores
      // (1 − 1/3) × √(2/3).
      {"a short three-word glue", {term("abc")}, "a", {"b", "c"}, 0.0F,
       {{"abc", 2.0F / 3.0F * std::sqrt(2.0F / 3.0F), 2}, {"abc", 1.0F / 3.0F, 1}},
       // The tree also compares the spaced phrases "a b c" and "a b".
       {{"abc", 0.6F, 3}, {"abc", 2.0F / 3.0F * std::sqrt(2.0F / 3.0F), 2}, {"abc", 1.0F / 3.0F, 2},
        {"abc", 1.0F / 3.0F, 1}}},
      // A multi-word term is never compared with the word alone.
      // (The tree also finds the glued "newyork": 7/8 × √(7/8).)
      {"a multi-word term", {term("New York")}, "new", {"york"}, 0.5F, {{"New York", 1.0F, 2}},
       {{"New York", 1.0F, 2}, {"New York", 0.875F * std::sqrt(0.875F), 2}}},
      {"no neighbours for a multi-word term", {term("New York")}, "new", {}, 0.0F, {}},
      // Equal similarity: the longer span first.
      {"ties go to the longer span", {term("abab"), term("ab")}, "ab", {"ab"}, 0.9F, {{"abab", 1.0F, 2}, {"ab", 1.0F, 1}}},
      // A term's own threshold of 0.9 rejects 0.8, another term takes it at the call's 0.5.
      {"a term's own threshold", {term("abcde", {}, 0.9F), term("abcdf")}, "abcdx", {}, 0.5F, {{"abcdf", 0.8F, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool tree : {false, true}) {
      SCOPED_TRACE(tree ? "BK-tree" : "linear scan");
      VocabularyRescorer r = rescorer(c.terms);
      r.setUseBKTree(tree);
      const auto found = r.findCandidateTermsForWord(c.word, c.adjacent, c.minSimilarity, std::nullopt);
      const auto& expected = tree && !c.treeExpected.empty() ? c.treeExpected : c.expected;
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].term.text, expected[i].term);
        EXPECT_NEAR(found[i].similarity, expected[i].similarity, 1e-5);
        EXPECT_EQ(found[i].spanLength, expected[i].span);
      }
    }
  }
}

// ---- Passes over the same transcript and audio ----

TEST_F(RescoringPassesTest, BothPassesCorrectAMisheardTermWithTheEvidenceThatJustifiesIt) {
  const Words words = timedWords({"deploy", "to", "kubernetis", "today"});
  // "kubernetes" spoken inside the third word (2.0–2.9 s are frames 25 to 36).
  const LogProbRows logProbs = speech(60, {{26, "kubernetes"}});
  for (bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "word-centric" : "term-centric");
    VocabularyRescorer r = rescorer({term("kubernetes")}, noRescue());
    r.setUseBKTree(tree);
    const RescoreOutput output = r.ctcTokenRescore("deploy to kubernetis today", tokenTimings(words), logProbs, frame,
                                                   4.5F, 0.5, 0.5F);
    EXPECT_EQ(output.text, "deploy to kubernetes today");
    EXPECT_TRUE(output.wasModified);
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "kubernetis");
    EXPECT_EQ(output.replacements[0].replacementWord, "kubernetes");

    const CandidateEvidenceOutput evidence = r.ctcTokenEvaluateCandidates("deploy to kubernetis today",
                                                                          tokenTimings(words), logProbs, frame, 4.5F,
                                                                          0.5, 0.5F);
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"deploy", "to", "kubernetis", "today"}));
    ASSERT_EQ(evidence.candidates.size(), 1u);
    const CandidateEvidence& record = evidence.candidates[0];
    EXPECT_EQ(record.origin, tree ? CandidateOrigin::wordCentric : CandidateOrigin::termCentricSingleWord);
    EXPECT_EQ(record.basePhrase, "kubernetis");
    EXPECT_EQ(record.canonicalTerm, "kubernetes");
    EXPECT_NEAR(record.similarity, 0.9F, 1e-6);
    EXPECT_EQ(record.wordRange, (IndexRange{2, 3}));
    EXPECT_EQ(record.tokenRange, (IndexRange{2, 3}));
    EXPECT_EQ(record.baseTextUTF8Range, (IndexRange{10, 20}));
    // The term is spoken (0 a token); the transcript's spelling misses one of ten letters.
    EXPECT_NEAR(*record.rawVocabularyCTCScore, 0.0F, 1e-3);
    EXPECT_NEAR(*record.rawOriginalCTCScore, -2.0F, 1e-2);
    EXPECT_TRUE(record.comparisonPassed);
    EXPECT_EQ(record.legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(record.reason.rfind("CTC-vs-CTC: 'kubernetes'=", 0), 0u) << record.reason;
  }
}

TEST_F(RescoringPassesTest, PassesReturnTheTranscriptUnchangedWithoutWordsOrLogProbabilities) {
  const VocabularyRescorer r = rescorer({term("kubernetes")});
  const LogProbRows logProbs = speech(60, {{26, "kubernetes"}});
  const RescoreOutput noWords = r.rescoreWithConstrainedCTCTermCentric("kubernetis", {}, logProbs, frame, 4.5F, 0.5, 0.5F);
  EXPECT_EQ(noWords, (RescoreOutput{"kubernetis", {}, false, {}}));
  const RescoreOutput noRows = r.rescoreWithConstrainedCTCWordCentric(
      "kubernetis", timedWords({"kubernetis"}), {}, frame, 4.5F, 0.5, 0.5F);
  EXPECT_EQ(noRows, (RescoreOutput{"kubernetis", {}, false, {}}));
}

TEST_F(RescoringPassesTest, TermCentricWindowsAndGluedWordsReachTheComparison) {
  struct Expected {
    CandidateOrigin origin;
    std::string phrase;
    float similarity;
    std::optional<std::string> alias;
  };
  struct Case {
    std::string name;
    std::vector<CustomVocabularyTerm> terms;
    std::vector<std::string> words;
    float minSimilarity;
    std::vector<Expected> expected;
  };
  const std::vector<Case> cases = {
      // "new york" is the term already; the windows of 3 words around it are compared.
      {"multi-word windows", {term("New York")}, {"in", "new", "york", "today"}, 0.5F,
       {{CandidateOrigin::termCentricMultiWord, "in new york", 8.0F / 11.0F, std::nullopt},
        {CandidateOrigin::termCentricMultiWord, "new york today", 1.0F - 6.0F / 14.0F, std::nullopt}}},
      // "cuber" alone scores 0.4; glued with "netties" 0.75 over two words.
      {"two glued words", {term("Kubernetes")}, {"cuber", "netties"}, 0.5F,
       {{CandidateOrigin::termCentricSingleWord, "cuber netties", 0.75F, std::nullopt}}},
      // A three-character term is never glued: "abd" stays a word of its own (0.67, not 0.75).
      {"a short term is not glued", {term("abc")}, {"abd", "c"}, 0.5F,
       {{CandidateOrigin::termCentricSingleWord, "abd", 2.0F / 3.0F, std::nullopt}}},
      // "kube" is Kubernetes's alias: a candidate for it (with the alias) and skipped for Kubecon.
      {"another term's alias", {term("Kubecon"), term("Kubernetes", {"kube"})}, {"kube"}, 0.5F,
       {{CandidateOrigin::termCentricSingleWord, "kube", 1.0F, "kube"}}},
      // A stopword is never proposed, however close.
      {"a stopword", {term("Thea")}, {"the"}, 0.5F, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VocabularyRescorer r = rescorer(c.terms, noRescue());
    std::string transcript;
    for (const auto& w : c.words) transcript += (transcript.empty() ? "" : " ") + w;
    const auto evidence = r.ctcTokenEvaluateCandidates(transcript, tokenTimings(timedWords(c.words)), speech(80, {}),
                                                       frame, 4.5F, 0.5, c.minSimilarity);
    ASSERT_EQ(evidence.candidates.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(evidence.candidates[i].origin, c.expected[i].origin);
      EXPECT_EQ(evidence.candidates[i].basePhrase, c.expected[i].phrase);
      EXPECT_NEAR(evidence.candidates[i].similarity, c.expected[i].similarity, 1e-5);
      EXPECT_EQ(evidence.candidates[i].matchedAlias, c.expected[i].alias);
    }
  }
}

TEST_F(RescoringPassesTest, ADryRunOnlyTellsWhetherACandidateExists) {
  struct Case {
    std::string name;
    std::vector<CustomVocabularyTerm> terms;
    Config config;
    std::string transcript;
    bool expected;
  };
  std::vector<CustomVocabularyTerm> five;
  for (const char* t : {"alpha", "bravo", "charlie", "delta", "echo"}) five.push_back(term(t));
  const std::vector<Case> cases = {
      {"a close word", {term("Thea")}, noRescue(), "tha", true},
      {"only a stopword", {term("Thea")}, noRescue(), "the", false},
      {"nothing alike", {term("kubernetes")}, noRescue(), "hello", false},
      // With the spotter rescue on and at most ten terms, the transcript is not even looked at.
      {"rescue on", five, Config{}, "hello", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VocabularyRescorer r = rescorer(c.terms, c.config);
    r.setDebugMode(true);
    testsupport::RecordingLog log;
    EXPECT_EQ(r.hasCTCRescoringCandidates(c.transcript, tokenTimings(timedWords({c.transcript})), 0.5F), c.expected);
    // No comparison ran.
    for (const std::string& line : log.messages("VocabularyRescorer")) EXPECT_EQ(line.find("CTC("), std::string::npos);
    EXPECT_FALSE(r.hasCTCRescoringCandidates(c.transcript, {}, 0.5F));
  }
  EXPECT_FALSE(rescorer({}).hasCTCRescoringCandidates("tha", tokenTimings(timedWords({"tha"})), 0.5F));
}

TEST_F(RescoringPassesTest, WordCentricPassSkipsExactWordsAndCorrectsAnAliasOnlyToItsOwnTerm) {
  VocabularyRescorer r = rescorer({term("Kubernetes", {"kubernetis"}), term("Kubernetos")}, noRescue());
  r.setUseBKTree(true);
  // "kubernetis" is Kubernetes's alias: a candidate for Kubernetes only. "kubernetos" is
  // Kubernetos already, and not a form of Kubernetes.
  const Words words = timedWords({"kubernetis", "kubernetos"});
  const auto evidence = r.ctcTokenEvaluateCandidates("kubernetis kubernetos", tokenTimings(words),
                                                     speech(40, {{2, "kubernetes"}}), frame, 4.5F, 0.5, 0.5F);
  ASSERT_EQ(evidence.candidates.size(), 1u);
  EXPECT_EQ(evidence.candidates[0].origin, CandidateOrigin::wordCentric);
  EXPECT_EQ(evidence.candidates[0].basePhrase, "kubernetis");
  EXPECT_EQ(evidence.candidates[0].canonicalTerm, "Kubernetes");
  EXPECT_EQ(evidence.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
  const RescoreOutput output = r.ctcTokenRescore("kubernetis kubernetos", tokenTimings(words),
                                                 speech(40, {{2, "kubernetes"}}), frame, 4.5F, 0.5, 0.5F);
  EXPECT_EQ(output.text, "Kubernetes kubernetos");
}

// ---- Spotter-anchored rescue ----

TEST_F(RescoringPassesTest, DetectionsAreAnchoredToOverlappingOrNearbyWords) {
  const VocabularyRescorer r = rescorer({});
  const Words spread = {{"one", 0.0, 0.4, {}}, {"two", 2.0, 2.4, {}}};
  const Words gap = {{"a", 0, 1, {}}, {"b", 1, 2, {}}, {"c", 2, 3, {}}, {"d", 3, 4, {}}, {"e", 3.5, 4.5, {}},
                     {"f", 3.6, 3.7, {}}, {"g", 4.0, 5.0, {}}};
  struct Case {
    std::string name;
    const Words* words;
    double start, end;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"0.3 s from the nearer word's centre", &spread, 0.45, 0.55, {0}},
      {"0.6 s away", &spread, 0.75, 0.85, {}},
      {"overlapping words", &gap, 1.5, 2.5, {1, 2}},
      {"words 3, 4 and 6 overlap: 3 and 4 kept", &gap, 3.9, 4.6, {3, 4}},
      {"not start < end", &gap, 2.0, 2.0, {}},
      {"no words", nullptr, 0.0, 1.0, {}},
  };
  const Words none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.wordIndices(c.words ? *c.words : none, c.start, c.end, 0.5), c.expected);
  }
  // The fallback says what it did.
  VocabularyRescorer debugging = rescorer({});
  debugging.setDebugMode(true);
  testsupport::RecordingLog log;
  debugging.wordIndices(spread, 0.45, 0.55, 0.5);
  debugging.wordIndices(spread, 0.75, 0.85, 0.5);
  EXPECT_EQ(log.messages("VocabularyRescorer"),
            (std::vector<std::string>{
                "  [SPOTTER-RESCUE] detection 0.45–0.55s overlaps no word; using nearest 'one' (0.30s away)",
                "  [SPOTTER-RESCUE] detection 0.75–0.85s overlaps no word; nearest 'one' is 0.60s away (> 0.50s), skipped"}));
  EXPECT_EQ(VocabularyRescorer::nearestWord({}, 1.0), std::nullopt);
  // Equal distances: the earlier word.
  const Words twins = {{"x", 0, 1, {}}, {"y", 2, 3, {}}};
  EXPECT_EQ(VocabularyRescorer::nearestWord(twins, 1.5), (VocabularyRescorer::NearestWord{0, 1.0}));
}

TEST_F(RescoringPassesTest, TheRescueProposesAnchoredWordsThatTheStringSearchMissed) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::vector<CustomVocabularyTerm> terms;
    Config config;
    std::vector<std::string> expectedPhrases;
  };
  Config floor;
  floor.spotterRescueMinSimilarity = 0.3F;
  const std::vector<Case> cases = {
      // "kube" is spoken over the third word (frames 26 to 29 lie in 2.0–2.9 s).
      {"any resemblance with the default floors of 0", {"we", "ran", "xyz", "now"}, {term("kube")}, Config{}, {"xyz"}},
      {"a similarity floor", {"we", "ran", "xyz", "now"}, {term("kube")}, floor, {}},
      {"a stopword", {"we", "ran", "the", "now"}, {term("kube")}, Config{}, {}},
      {"already the term", {"we", "ran", "Kube", "now"}, {term("kube")}, Config{}, {}},
      {"already an alias", {"we", "ran", "kub", "now"}, {term("kube", {"kub"})}, Config{}, {}},
      // The same term twice: one anchor key, one candidate.
      {"two detections over the same words", {"we", "ran", "cube", "now"}, {term("kube"), term("kube")}, Config{},
       {"cube"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VocabularyRescorer r = rescorer(c.terms, c.config);
    const Words words = timedWords(c.words);
    std::vector<PendingReplacement> pending;
    CandidateEvidenceCollector collector;
    r.collectSpotterAnchoredCandidates(words, speech(60, {{26, "kube"}}), frame, 4.5F, 0.5, r.vocabularyNormalizedSet(),
                                       pending, &collector);
    std::vector<std::string> phrases;
    for (const auto& record : collector.candidates) {
      phrases.push_back(record.basePhrase);
      EXPECT_EQ(record.origin, CandidateOrigin::spotterRescue);
      EXPECT_EQ(record.wordRange, (IndexRange{2, 3}));
      // The span takes the word's times, not the detection's.
      EXPECT_EQ(record.startTime, 2.0);
      EXPECT_TRUE(record.comparisonPassed);
    }
    EXPECT_EQ(phrases, c.expectedPhrases);
    EXPECT_EQ(pending.size(), c.expectedPhrases.size());
  }
}

TEST_F(RescoringPassesTest, RescueSkipsSpansOfStopwordsAndOfMoreThanFourWords) {
  // "kubernetes" spoken over words 1 and 2 ("in the" or "in kube"), and over five short words.
  Words pair = {{"so", 0.0, 0.9, {}}, {"in", 1.0, 1.5, {}}, {"the", 1.5, 2.0, {}}, {"end", 2.5, 3.0, {}}};
  const VocabularyRescorer r = rescorer({term("kubernetes")});
  const LogProbRows logProbs = speech(60, {{14, "kubernetes"}});  // 1.12–1.92 s
  auto phrases = [&](const Words& words) {
    std::vector<PendingReplacement> pending;
    CandidateEvidenceCollector collector;
    r.collectSpotterAnchoredCandidates(words, logProbs, frame, 4.5F, 0.5, r.vocabularyNormalizedSet(), pending,
                                       &collector);
    std::vector<std::string> result;
    for (const auto& record : collector.candidates) result.push_back(record.basePhrase);
    return result;
  };
  EXPECT_EQ(phrases(pair), std::vector<std::string>{});
  pair[2].word = "kube";
  EXPECT_EQ(phrases(pair), std::vector<std::string>{"in kube"});
  const Words five = {{"a1", 1.1, 1.2, {}}, {"b1", 1.3, 1.4, {}}, {"c1", 1.5, 1.6, {}}, {"d1", 1.7, 1.8, {}},
                      {"e1", 1.85, 1.9, {}}};
  EXPECT_EQ(phrases(five), std::vector<std::string>{});
}

TEST_F(RescoringPassesTest, ARescueCandidateOverTheSameWordLosesToTheEarlierCollectedOne) {
  // The term-centric pass finds "kubernetis" by spelling, the rescue by the spotter: both pass,
  // the first collected is applied and the rescue's record ends superseded.
  const Words words = timedWords({"deploy", "to", "kubernetis", "today"});
  const VocabularyRescorer r = rescorer({term("kubernetes")});
  const auto evidence = r.ctcTokenEvaluateCandidates("deploy to kubernetis today", tokenTimings(words),
                                                     speech(60, {{26, "kubernetes"}}), frame, 4.5F, 0.5, 0.5F);
  ASSERT_EQ(evidence.candidates.size(), 2u);
  EXPECT_EQ(evidence.candidates[0].origin, CandidateOrigin::termCentricSingleWord);
  EXPECT_EQ(evidence.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
  EXPECT_EQ(evidence.candidates[1].origin, CandidateOrigin::spotterRescue);
  EXPECT_TRUE(evidence.candidates[1].comparisonPassed);
  EXPECT_EQ(evidence.candidates[1].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
}

}  // namespace
