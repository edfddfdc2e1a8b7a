// The end of every rescoring pass: evidence records, arbitration between overlapping replacements,
// their application to the words, reconciliation of the records and token ranges of spans.
#include <gtest/gtest.h>

#include <limits>

#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using namespace vocastrand::asr::vocabulary;
using vocastrand::asr::ctc::CtcKeywordSpotter;
using vocastrand::asr::ctc::CtcModels;
using vocastrand::asr::ctc::CustomVocabularyContext;
using Indices = std::vector<std::int64_t>;
// Negated below, it is the score of a phrase that could not be placed in the audio.
constexpr float inf = std::numeric_limits<float>::infinity();

// The spotter gets empty models and the tokenizer is left out. That is enough here because these
// tests hand in finished comparison results, so nothing has to be tokenized or scored.
VocabularyRescorer bareRescorer() {
  auto spotter = std::make_shared<const CtcKeywordSpotter>(CtcModels{}, vocabularytests::fixtureBlankId);
  return VocabularyRescorer(spotter, CustomVocabularyContext{}, {}, std::nullopt);
}

// Builds a replacement that has already won its comparison. The similarity goes into both the
// candidate and the pending entry, and the span length is derived from the indices, so the copies
// cannot disagree. The id is worked into the phrase and the reason so that a result can be traced
// back to its entry.
PendingReplacement pending(std::int64_t id, float similarity, Indices span, std::string replacement = "Kubernetes") {
  PendingReplacement p;
  p.candidateID = id;
  p.candidate.spanIndices = span;
  p.candidate.spanLength = static_cast<std::int64_t>(span.size());
  p.candidate.originalPhrase = "phrase" + std::to_string(id);
  p.candidate.similarity = similarity;
  // The scores are consistent with each other: the raw term score -3.0 plus the boost 4.5 gives
  // the boosted 1.5, which beats the original's -5.0.
  p.result = {true, true, -5.0F, 1.5F, -3.0F, -5.0F, 4.5F, std::move(replacement), "reason" + std::to_string(id)};
  p.similarity = similarity;
  return p;
}

// Keeps the order of acceptance. Every accepted entry must carry an id, since the optional is
// dereferenced without a check.
Indices acceptedIds(const ReplacementArbitration& arbitration) {
  Indices ids;
  for (const auto& p : arbitration.accepted) ids.push_back(*p.candidateID);
  return ids;
}

TEST(ArbitrationTest, SimilarityBucketsThenShorterSpansThenExactSimilarityThenCollectionOrder) {
  struct Case {
    std::string name;
    std::vector<PendingReplacement> pending;
    // Indices of words that are already taken before arbitration starts.
    std::unordered_set<std::int64_t> occupied;
    Indices accepted;
  };
  // In the disjoint case 0.95 is taken before 0.6, so the ids come out as 1, 0 although they were
  // collected as 0, 1. In the occupied case sharing word 3 alone is enough to lose the whole span
  // {2, 3}, whatever its similarity.
  const std::vector<Case> cases = {
      {"0.93 over two words beats 0.91 over one (buckets 19 and 18)",
       {pending(0, 0.91F, {4}), pending(1, 0.93F, {3, 4})}, {}, {1}},
      {"0.90 and 0.89 share bucket 18: the one-word span wins",
       {pending(0, 0.90F, {3, 4}), pending(1, 0.89F, {4})}, {}, {1}},
      {"same bucket and span: the higher exact similarity", {pending(0, 0.91F, {4}), pending(1, 0.92F, {4})}, {}, {1}},
      {"equal in all three: the earlier one", {pending(0, 0.9F, {4}), pending(1, 0.9F, {4})}, {}, {0}},
      {"disjoint spans both take effect, in arbitration order",
       {pending(0, 0.6F, {1}), pending(1, 0.95F, {5, 6})}, {}, {1, 0}},
      {"an occupied word drops the replacement", {pending(0, 0.95F, {2, 3}), pending(1, 0.6F, {5})}, {3}, {1}},
      {"nothing pending", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is between ordered lists, so a right selection in the wrong order fails too.
    EXPECT_EQ(acceptedIds(VocabularyRescorer::arbitratePendingReplacements(c.pending, c.occupied)), c.accepted);
  }
}

TEST(ArbitrationTest, ApplicationWritesTheReplacementOverTheSpanAndRebuildsTheText) {
  VocabularyRescorer rescorer = bareRescorer();
  // The log lines checked at the end depend on this switch.
  rescorer.setDebugMode(true);
  testsupport::RecordingLog log;
  std::vector<ModifiedWord> words = {{"deploy", 0, 1}, {"to", 1, 2}, {"the", 2, 3}, {"cuber,", 3, 4}, {"netties.", 4, 5},
                                     {"today", 5, 6}};
  // Starts empty, so no word is blocked beforehand; the call adds the words it replaces.
  std::unordered_set<std::int64_t> replaced;
  std::vector<RescoringResult> replacements;
  CandidateEvidenceCollector collector;
  // Records 0 and 1 passed their comparison, record 2 did not.
  for (std::int64_t id = 0; id < 3; ++id) {
    CandidateEvidence record;
    record.candidateID = id;
    record.comparisonPassed = id < 2;
    // Both passing records start as applied, before any overlap is settled. The call has to
    // downgrade the loser.
    record.legacyOutcome = id < 2 ? LegacyApplicationOutcome::applied : LegacyApplicationOutcome::rejectedByComparison;
    // Pushed in id order, so that a record's index equals its id in the checks below.
    collector.candidates.push_back(record);
  }
  // The two-word span wins (bucket 19 against 18); the one-word one over the same word loses.
  const RescoreOutput output = rescorer.finalizeReplacements({pending(1, 0.91F, {4}), pending(0, 0.93F, {3, 4})}, words,
                                                             replaced, replacements, &collector);
  // The emptied fifth word adds neither text nor a second space.
  EXPECT_EQ(output.text, "deploy to the Kubernetes today");
  EXPECT_TRUE(output.wasModified);
  EXPECT_TRUE(output.detectedTerms.empty());
  ASSERT_EQ(output.replacements.size(), 1u);
  // The replacement score reported is the boosted 1.5, not the raw -3.0.
  EXPECT_EQ(output.replacements[0], (RescoringResult{"phrase0", -5.0F, "Kubernetes", 1.5F, true, "reason0"}));
  EXPECT_EQ(replacements, output.replacements);
  // Both words of the span are claimed, not just the one that now holds the text.
  EXPECT_EQ(replaced, (std::unordered_set<std::int64_t>{3, 4}));
  // The punctuation of the replaced words is not carried over; times stay.
  EXPECT_EQ(words[3].word, "Kubernetes");
  // The rest of the span is blanked rather than erased, so the indices of later words such as
  // "today" stay valid.
  EXPECT_EQ(words[4].word, "");
  EXPECT_EQ(words[4].startTime, 4);
  EXPECT_EQ(collector.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
  EXPECT_EQ(collector.candidates[1].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
  // Losing to an overlap changes the outcome only; the comparison is still recorded as won.
  EXPECT_TRUE(collector.candidates[1].comparisonPassed);
  EXPECT_EQ(collector.candidates[2].legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
  EXPECT_EQ(log.messages("VocabularyRescorer"),
            (std::vector<std::string>{"Final: deploy to the Kubernetes today", "Replacements: 1",
                                      "==========================================="}));
}

TEST(ArbitrationTest, ApplicationWithoutEvidenceOrReplacementsStillRebuildsTheText) {
  const VocabularyRescorer rescorer = bareRescorer();
  // The blank middle word looks like one left behind by an earlier replacement over several words.
  std::vector<ModifiedWord> words = {{"a", 0, 1}, {"", 1, 2}, {"b", 2, 3}};
  std::unordered_set<std::int64_t> replaced;
  std::vector<RescoringResult> replacements;
  const RescoreOutput none = rescorer.finalizeReplacements({}, words, replaced, replacements, nullptr);
  EXPECT_EQ(none, (RescoreOutput{"a b", {}, false, {}}));
  // A replacement without a candidate id is applied the same way.
  PendingReplacement p = pending(0, 0.8F, {0});
  // The id only links a replacement to its evidence record, and with no collector there is nothing
  // to link to.
  p.candidateID.reset();
  const RescoreOutput one = rescorer.finalizeReplacements({p}, words, replaced, replacements, nullptr);
  // The same word list is reused: word 0 is overwritten and the blank word is still skipped.
  EXPECT_EQ(one.text, "Kubernetes b");
  EXPECT_TRUE(one.wasModified);
}

TEST(ArbitrationTest, ReconciliationOnlyTouchesRecordsWhoseComparisonPassed) {
  std::vector<CandidateEvidence> records(4);
  for (std::int64_t i = 0; i < 4; ++i) records[i].candidateID = i;
  records[0].comparisonPassed = records[1].comparisonPassed = true;
  records[2].legacyOutcome = LegacyApplicationOutcome::rejectedByComparison;
  records[3].legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
  // Id 2 is listed as accepted on purpose: its comparison did not pass, so it must stay rejected.
  // Record 0 passed but is not listed, which makes it superseded.
  VocabularyRescorer::reconcileLegacyOutcomes(records, {1, 2});
  EXPECT_EQ(records[0].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
  EXPECT_EQ(records[1].legacyOutcome, LegacyApplicationOutcome::applied);
  EXPECT_EQ(records[2].legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
  EXPECT_EQ(records[3].legacyOutcome, LegacyApplicationOutcome::unavailableEvidence);
}

// Ranges are half-open, so two words abut when one's end equals the next one's start: 2..<4 and
// 4..<5 join into 2..<5.
TEST(ArbitrationTest, TokenRangeOfASpanNeedsConsecutiveWordsWithAbuttingRanges) {
  auto word = [](std::optional<IndexRange> range) { return RescorerWordTiming{"w", 0, 1, range}; };
  const std::vector<RescorerWordTiming> words = {word(IndexRange{0, 2}), word(IndexRange{2, 4}), word(IndexRange{4, 5}),
                                                 word(IndexRange{6, 7}), word(std::nullopt)};
  struct Case {
    Indices indices;
    std::optional<IndexRange> expected;
  };
  // The last two cases reach outside the list, at index 5 and at -1, and must give no range
  // instead of reading out of bounds.
  const std::vector<Case> cases = {
      {{1, 2}, IndexRange{2, 5}}, {{0, 1, 2}, IndexRange{0, 5}}, {{2}, IndexRange{4, 5}},
      {{2, 3}, std::nullopt},  // 4..<5 then 6..<7: a gap
      {{3, 4}, std::nullopt},  // a word without a range
      {{0, 2}, std::nullopt},  // not consecutive
      {{}, std::nullopt},      {{4, 5}, std::nullopt}, {{-1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.indices));
    EXPECT_EQ(VocabularyRescorer::tokenRange(c.indices, words), c.expected);
  }
}

TEST(ArbitrationTest, EvidenceRecordsCarryRangesScoresAndTheOutcome) {
  const VocabularyRescorer rescorer = bareRescorer();
  // With no collector nothing is stored, so there is no id to return.
  EXPECT_EQ(rescorer.recordCandidateEvidence({}, {}, nullptr), std::nullopt);

  CandidateEvidenceCollector collector;
  collector.baseText = "Deploy to cuber netties, today.";
  collector.baseWords = {"Deploy", "to", "cuber", "netties,", "today."};
  // Computed from the text and the words, so both must be set first.
  collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(collector.baseText, collector.baseWords);
  CTCMatchCandidate candidate;
  candidate.origin = CandidateOrigin::termCentricSingleWord;
  candidate.originalPhrase = "cuber netties,";
  candidate.vocabTerm = "Kubernetes";
  candidate.matchedAlias = "kube";
  candidate.similarity = 0.75F;
  candidate.spanLength = 2;
  candidate.spanIndices = {2, 3};
  candidate.tokenRange = IndexRange{4, 9};
  candidate.spanStartTime = 1.0;
  candidate.spanEndTime = 2.0;
  // The original phrase could not be placed: its score is absent and the reason reworded.
  const CTCMatchResult unscored{true, true, -inf, 4.5F, 0.0F, std::nullopt, 4.5F, "Kubernetes",
                                "CTC-vs-CTC (multi-word): 'Kubernetes'=4.50 > 'cuber netties,'=-inf"};
  // The returned id is also the record's position in the collector, which is how the checks below
  // find it.
  EXPECT_EQ(rescorer.recordCandidateEvidence(candidate, unscored, &collector), 0);
  CandidateEvidence expected;
  expected.candidateID = 0;
  expected.origin = CandidateOrigin::termCentricSingleWord;
  expected.basePhrase = "cuber netties,";
  expected.canonicalTerm = "Kubernetes";
  expected.matchedAlias = "kube";
  expected.similarity = 0.75F;
  expected.rawVocabularyCTCScore = 0.0F;
  expected.effectiveBoost = 4.5F;
  // Half-open, from the indices 2 and 3.
  expected.wordRange = {2, 4};
  expected.tokenRange = IndexRange{4, 9};
  // "Deploy to " takes 10 bytes and "cuber netties" 13, hence 10 to 23. The comma after "netties"
  // lies outside the range although the phrase includes it.
  expected.baseTextUTF8Range = IndexRange{10, 23};  // "cuber netties"
  expected.startTime = 1.0;
  expected.endTime = 2.0;
  expected.comparisonPassed = true;
  // Provisional: a record that passed counts as applied until arbitration finds it overlapped.
  expected.legacyOutcome = LegacyApplicationOutcome::applied;
  expected.reason = "CTC comparison passed: one or more finite diagnostic scores were unavailable";
  EXPECT_EQ(collector.candidates.at(0), expected);

  // Indices that are not consecutive give an empty word range and no text range; a time that is
  // not finite is absent; a comparison that did not run is unavailable evidence.
  candidate.spanIndices = {2, 4};
  candidate.spanEndTime = std::numeric_limits<double>::infinity();
  const CTCMatchResult noComparison{false, false, -inf, 0.0F, 0.0F, std::nullopt, std::nullopt, "Kubernetes",
                                    "No tokenizer available"};
  EXPECT_EQ(rescorer.recordCandidateEvidence(candidate, noComparison, &collector), 1);
  // A reference into the collector's list, so it is read before the next record is added, as
  // growth may move the elements.
  const CandidateEvidence& second = collector.candidates.at(1);
  EXPECT_EQ(second.wordRange, IndexRange{});
  EXPECT_EQ(second.baseTextUTF8Range, std::nullopt);
  EXPECT_EQ(second.endTime, std::nullopt);
  EXPECT_FALSE(second.comparisonPassed);
  EXPECT_EQ(second.legacyOutcome, LegacyApplicationOutcome::unavailableEvidence);
  EXPECT_EQ(second.reason, "No tokenizer available");

  // A phrase that does not read as the transcript's slice gets no text range.
  candidate.spanIndices = {2, 3};
  // The indices are consecutive again, so only the differing phrase can withhold the text range.
  candidate.originalPhrase = "something else";
  // The boosted score is -6.5 + 4.5 = -2.0, which loses to the original's -1.0. The comparison did
  // run, so the outcome is a rejection and not missing evidence.
  const CTCMatchResult rejected{false, true, -1.0F, -2.0F, -6.5F, -1.0F, 4.5F, "Kubernetes", "CTC-vs-CTC: r"};
  EXPECT_EQ(rescorer.recordCandidateEvidence(candidate, rejected, &collector), 2);
  EXPECT_EQ(collector.candidates.at(2).baseTextUTF8Range, std::nullopt);
  EXPECT_EQ(collector.candidates.at(2).legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
  // All scores are finite here, so the reason is kept as it was given.
  EXPECT_EQ(collector.candidates.at(2).reason, "CTC-vs-CTC: r");
}

}  // namespace
