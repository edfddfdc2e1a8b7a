// The vocabulary rescorer's construction, configuration with its environment and adaptive weight,
// its records, the forms of terms at rescoring time, and the grouping of token timings into words.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr::vocabulary;
using vocastrand::asr::TokenTiming;
using vocastrand::asr::ctc::CtcKeywordSpotter;
using vocastrand::asr::ctc::CtcModels;
using vocastrand::asr::ctc::CustomVocabularyContext;
using vocastrand::asr::ctc::CustomVocabularyTerm;
using Strings = std::vector<std::string>;
using Config = VocabularyRescorer::Config;

// Wraps empty models, which is enough because these tests ask the spotter for nothing but its
// blank id.
std::shared_ptr<const CtcKeywordSpotter> spotter() {
  return std::make_shared<const CtcKeywordSpotter>(CtcModels{}, vocabularytests::fixtureBlankId);
}

TEST(VocabularyRescorerTest, TokenTimingsGroupIntoWords) {
  // An expected word carries its text, its start and end in seconds, and a half-open range of
  // token indexes that is absent when the word's tokens are not consecutive.
  struct Case {
    Strings tokens;
    std::vector<VocabularyRescorer::WordTiming> words;
  };
  // U+2581 is the mark SentencePiece puts where a word begins; in the " world" case a leading
  // space does the same job.
  const std::string m = "\u2581";
  // Token i spans [i, i + 0.5) seconds.
  const std::vector<Case> cases = {
      {{m + "the", m + "cat", "s"}, {{"the", 0, 0.5, IndexRange{0, 1}}, {"cats", 1, 2.5, IndexRange{1, 3}}}},
      {{m + "new", "<blank>", "ton"}, {{"newton", 0, 2.5, std::nullopt}}},
      {{"hel", "lo", " world"}, {{"hello", 0, 1.5, IndexRange{0, 2}}, {"world", 2, 2.5, IndexRange{2, 3}}}},
      {{m, m + "x"}, {{"x", 1, 1.5, IndexRange{1, 2}}}},
      {{m, "y"}, {{"y", 1, 1.5, IndexRange{1, 2}}}},
      {{m + "a", "<pad>", "", m + "b"}, {{"a", 0, 0.5, IndexRange{0, 1}}, {"b", 3, 3.5, IndexRange{3, 4}}}},
      {{m + "a", "\t"}, {{"a", 0, 1.5, IndexRange{0, 2}}}},
      {{m + " ", m}, {}},
      {{}, {}},
  };
  // In the "newton" case the skipped <blank> sits between tokens 0 and 2, so no single range holds
  // just the word's tokens. The <pad> and the empty token after "a" lie outside that word and
  // leave its end and range alone. A tab, by contrast, joins "a" and moves its end to 1.5 without
  // adding text. A bare mark contributes nothing, so "x" and "y" start at 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens.empty() ? "" : c.tokens.front());
    std::vector<TokenTiming> timings;
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      timings.push_back({c.tokens[i], static_cast<std::int64_t>(i), static_cast<double>(i), i + 0.5, 1.0F});
    }
    EXPECT_EQ(VocabularyRescorer::buildWordTimings(timings), c.words);
  }
}

TEST(VocabularyRescorerTest, AdaptiveWeightTapersShortTermsAndGrowsLongOnes) {
  // The pivot of 4 lies above the reference count of 3, so the table below crosses from the taper
  // into the growth.
  Config tapered;
  tapered.referenceTokenCount = 3;
  tapered.shortTermCbwTaperPivot = 4;
  tapered.shortTermCbwTaperExponent = 2.0F;
  struct Case {
    std::int64_t tokens;
    float expected;
  };
  // Below the pivot the weight is scaled by (tokens / 4) squared: 2 tokens give 0.25 and 3 give
  // 0.5625, so 4.5 becomes 2.53125. Zero tokens count as one, giving 0.0625 for both. From the
  // pivot on, the factor is 1 + 0.3 * log2(tokens / 3), about 1.1245 for 4 tokens.
  const std::vector<Case> taperCases = {{0, 4.5F * 0.0625F}, {1, 0.28125F}, {2, 4.5F * 0.25F}, {3, 2.53125F},
                                        {4, 4.5F * (1 + 0.3F * std::log2(4.0F / 3.0F))}};
  for (const Case& c : taperCases) EXPECT_NEAR(tapered.adaptiveCbw(4.5F, c.tokens), c.expected, 1e-5) << c.tokens;
  EXPECT_NEAR(tapered.adaptiveCbw(4.5F, 4), 5.0603F, 1e-4);

  const Config defaults;
  // The default pivot of 1 leaves no count to taper, so up to the reference count of 3 the weight
  // stays as it is. Each doubling beyond that adds 0.3 to the factor: 6 tokens give 1.3 and 12
  // give 1.6.
  const std::vector<Case> defaultCases = {{0, 3.0F}, {1, 3.0F}, {3, 3.0F}, {6, 3.9F}, {12, 3.0F * 1.6F}};
  for (const Case& c : defaultCases) EXPECT_NEAR(defaults.adaptiveCbw(3.0F, c.tokens), c.expected, 1e-5) << c.tokens;

  Config off = tapered;
  // Switches off the taper as well as the growth, although the taper settings are still present in
  // this copy.
  off.useAdaptiveThresholds = false;
  for (std::int64_t n : {1, 3, 12}) EXPECT_EQ(off.adaptiveCbw(4.5F, n), 4.5F);
}

TEST(VocabularyRescorerTest, TheDefaultConfigurationReadsTheEnvironmentOnce) {
  // Variables set in the shell that runs the tests would otherwise change the expected defaults.
  // Unsetting alone is not enough, since an earlier read may already be cached, hence the reset
  // that follows.
  for (const char* name : {"VOCAS_CBW_TAPER_PIVOT", "VOCAS_CBW_TAPER_EXP", "VOCAS_SPOTTER_MIN_SIM",
                           "VOCAS_SPOTTER_MIN_SIM_MULTI", "VOCAS_SPOTTER_RESCUE"}) {
    unsetenv(name);
  }
  Config::resetDefault();
  EXPECT_EQ(Config::defaultConfig(), (Config{true, 3, 1, 2.0F, 0.0F, 0.0F, true}));
  {
    testsupport::ScopedEnv pivot("VOCAS_CBW_TAPER_PIVOT", "4");
    testsupport::ScopedEnv exponent("VOCAS_CBW_TAPER_EXP", "1.5");
    testsupport::ScopedEnv single("VOCAS_SPOTTER_MIN_SIM", "0.7");
    // Text that does not parse leaves this field at its default of 0.0 and does not disturb the
    // other variables.
    testsupport::ScopedEnv multi("VOCAS_SPOTTER_MIN_SIM_MULTI", "not a number");
    testsupport::ScopedEnv rescue("VOCAS_SPOTTER_RESCUE", "Off");
    // Kept from the first read until reset.
    EXPECT_EQ(Config::defaultConfig(), (Config{true, 3, 1, 2.0F, 0.0F, 0.0F, true}));
    Config::resetDefault();
    EXPECT_EQ(Config::defaultConfig(), (Config{true, 3, 4, 1.5F, 0.7F, 0.0F, false}));
  }
  // The scoped variables are gone by now, but the cached configuration still holds their values.
  // Without this reset, later readers in the same process would see rescue switched off.
  Config::resetDefault();
  EXPECT_TRUE(Config::defaultConfig().spotterRescueEnabled);
}

TEST(VocabularyRescorerTest, CreationLoadsTheTokenizerAndPreparesTheTermForms) {
  testsupport::TempDir dir;
  CustomVocabularyContext vocabulary;
  // The first two terms differ only in case and have different aliases, which sets up the pooling
  // checked further down.
  vocabulary.terms = {CustomVocabularyTerm("OpenAI", 1.0F, Strings{"open ai"}), CustomVocabularyTerm("openai", 1.0F, Strings{"oh pen"}),
                      CustomVocabularyTerm("Helm")};
  const auto missing = testsupport::thrownBy<CtcTokenizerError>(
      [&] { VocabularyRescorer::create(spotter(), vocabulary, Config{}, dir.path()); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), CtcTokenizerErrorKind::tokenizerNotFound);

  vocabularytests::writeTokenizerJson(dir.path());
  const VocabularyRescorer rescorer = VocabularyRescorer::create(spotter(), vocabulary, Config{}, dir.path());
  ASSERT_TRUE(rescorer.ctcTokenizer());
  EXPECT_EQ(rescorer.ctcTokenizer()->encode("ab"), (std::vector<std::int64_t>{8}));
  EXPECT_FALSE(rescorer.debugMode());
  EXPECT_FALSE(rescorer.useBKTree());
  EXPECT_FALSE(rescorer.bkTree());
  EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
  EXPECT_EQ(rescorer.spotter().blankId(), vocabularytests::fixtureBlankId);
  // Each term has its own entry here, even the two that share a lower-cased text, while the set
  // below holds every distinct form once.
  EXPECT_EQ(rescorer.normalizedTermForms().size(), 3u);
  EXPECT_EQ(rescorer.vocabularyNormalizedSet(), (std::unordered_set<std::string>{"openai", "open ai", "oh pen", "helm"}));

  // A term of the vocabulary gets its prepared forms; another term pools the aliases of the
  // vocabulary's terms of the same lower-cased text.
  EXPECT_EQ(rescorer.buildNormalizedForms(vocabulary.terms[0]),
            (std::vector<NormalizedForm>{{"openai", 1, std::nullopt}, {"open ai", 2, "open ai"}, {"oh pen", 2, "oh pen"}}));
  // Pooled aliases come before the term's own. The alias "o.p.e.n" loses its dots and so counts as
  // one word, while the form keeps the alias as it was written.
  EXPECT_EQ(rescorer.buildNormalizedForms(CustomVocabularyTerm("OPENAI", 1.0F, Strings{"o.p.e.n"})),
            (std::vector<NormalizedForm>{
                {"openai", 1, std::nullopt}, {"open ai", 2, "open ai"}, {"oh pen", 2, "oh pen"}, {"open", 1, "o.p.e.n"}}));
  EXPECT_EQ(rescorer.buildNormalizedForms(CustomVocabularyTerm("Argo")), (std::vector<NormalizedForm>{{"argo", 1, std::nullopt}}));
}

TEST(VocabularyRescorerTest, RecordsNameTheirCasesAndOutcomes) {
  // Every case must survive the trip to its string and back, so a new case needs both directions
  // and a place in this list.
  for (auto origin : {CandidateOrigin::wordCentric, CandidateOrigin::termCentricSingleWord,
                      CandidateOrigin::termCentricMultiWord, CandidateOrigin::spotterRescue}) {
    EXPECT_EQ(candidateOrigin(rawValue(origin)), origin);
  }
  EXPECT_EQ(rawValue(CandidateOrigin::termCentricMultiWord), "termCentricMultiWord");
  // Matching is case-sensitive, and an unknown string gives an empty optional instead of a
  // fallback case.
  EXPECT_EQ(candidateOrigin("WordCentric"), std::nullopt);
  for (auto outcome : {LegacyApplicationOutcome::applied, LegacyApplicationOutcome::rejectedByComparison,
                       LegacyApplicationOutcome::unavailableEvidence, LegacyApplicationOutcome::supersededByOverlap}) {
    EXPECT_EQ(legacyApplicationOutcome(rawValue(outcome)), outcome);
  }
  EXPECT_EQ(rawValue(LegacyApplicationOutcome::supersededByOverlap), "supersededByOverlap");
  EXPECT_EQ(legacyApplicationOutcome(""), std::nullopt);

  EXPECT_EQ(CandidateEvidence::recordedOutcome(true, true), LegacyApplicationOutcome::applied);
  EXPECT_EQ(CandidateEvidence::recordedOutcome(true, false), LegacyApplicationOutcome::rejectedByComparison);
  // The first flag decides alone when it is false: without evidence the outcome is unavailable,
  // whatever the second flag says.
  EXPECT_EQ(CandidateEvidence::recordedOutcome(false, true), LegacyApplicationOutcome::unavailableEvidence);
  EXPECT_EQ(CandidateEvidence::recordedOutcome(false, false), LegacyApplicationOutcome::unavailableEvidence);

  // Records compare field by field.
  CandidateEvidence a;
  a.basePhrase = "cuber net ease";
  a.wordRange = {2, 5};
  CandidateEvidence b = a;
  EXPECT_EQ(a, b);
  // The range covers 24 - 10 = 14 bytes, the length of "cuber net ease". Setting this optional
  // field alone is enough to make the records differ.
  b.baseTextUTF8Range = IndexRange{10, 24};
  EXPECT_NE(a, b);
  EXPECT_TRUE((IndexRange{0, 0}).empty());
  EXPECT_EQ((IndexRange{2, 5}).count(), 3);
  const CandidateEvidenceOutput output{"text", {"text"}, {a, b}};
  EXPECT_EQ(output, (CandidateEvidenceOutput{"text", {"text"}, {a, b}}));
  // The same two records in another order are not equal, so the sequence is part of the output's
  // value.
  EXPECT_NE(output, (CandidateEvidenceOutput{"text", {"text"}, {b, a}}));
}

}  // namespace
