// What the passes share at their end: the evidence record of every evaluated candidate, the
// arbitration between overlapping replacements, their application to the words and the rebuilt
// text, and the token range of a span of words.
#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"

namespace vocastrand::asr::vocabulary {

namespace {

// Turns an unset, NaN or infinite score into an absent one, so recordCandidateEvidence can test
// all three cases with a single check.
std::optional<float> finiteScore(const std::optional<float>& value) {
  return value && std::isfinite(*value) ? value : std::nullopt;
}
std::optional<double> finiteTime(double value) { return std::isfinite(value) ? std::optional<double>(value) : std::nullopt; }

// The indices as one run first..last + 1, or the empty range when they are not consecutive.
IndexRange wordRangeOf(const std::vector<std::int64_t>& indices) {
  if (indices.empty()) return {};
  for (std::size_t i = 1; i < indices.size(); ++i) {
    // Compares with the first index plus the offset, so {4, 5, 6} gives 4..7, while {4, 6}, {5, 4}
    // and {4, 4} give 0..0.
    if (indices[i] != indices[0] + static_cast<std::int64_t>(i)) return {};
  }
  return {indices.front(), indices.back() + 1};
}

// The span's UTF-8 range in the transcript, when every word has one and the slice reads as the
// candidate's phrase.
std::optional<IndexRange> baseTextRangeOf(const IndexRange& wordRange, const std::string& originalPhrase,
                                          const CandidateEvidenceCollector& collector) {
  // Must come before the indexing below. The empty range that wordRangeOf returns for a gap also
  // stops here, so upperBound - 1 is a valid index afterwards.
  if (wordRange.empty() || wordRange.lowerBound < 0 ||
      wordRange.upperBound > static_cast<std::int64_t>(collector.baseWordUTF8Ranges.size())) {
    return std::nullopt;
  }
  const auto& first = collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.lowerBound)];
  const auto& last = collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.upperBound - 1)];
  // first and last are only references to optionals so far; this loop proves that they and the
  // words between them hold a range before the dereference below.
  for (std::int64_t i = wordRange.lowerBound; i < wordRange.upperBound; ++i) {
    if (!collector.baseWordUTF8Ranges[static_cast<std::size_t>(i)]) return std::nullopt;
  }
  const IndexRange range{first->lowerBound, last->upperBound};
  const auto slice = substring(collector.baseText, range);
  // Compares normalised forms, because the ranges may leave out quotation marks and sentence
  // punctuation that the phrase still carries. A slice that cuts a character in two has no
  // substring and is refused as well.
  if (!slice || normalizeForSimilarity(*slice) != normalizeForSimilarity(originalPhrase)) return std::nullopt;
  return range;
}

// Round half away from zero of similarity ÷ 0.05; a similarity that is not a number sorts last.
std::int64_t similarityBucket(float similarity) {
  // Tested before the cast, since converting NaN to an integer is undefined.
  if (std::isnan(similarity)) return std::numeric_limits<std::int64_t>::min();
  // The clamp keeps infinities within the integer's range. 0.84 gives 16.8 and 0.87 gives 17.4, so
  // both land in bucket 17, while 0.88 gives 17.6 and lands in 18.
  return static_cast<std::int64_t>(std::round(std::clamp(similarity, -1e6F, 1e6F) / 0.05F));
}

}  // namespace

std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                                        const CTCMatchResult& result,
                                                                        CandidateEvidenceCollector* candidateEvidence) const {
  if (!candidateEvidence) return std::nullopt;
  CandidateEvidence record;
  // The id is the record's position in the list, read before the push, so ids count up from 0 in
  // recording order.
  record.candidateID = static_cast<std::int64_t>(candidateEvidence->candidates.size());
  record.origin = candidate.origin;
  record.basePhrase = candidate.originalPhrase;
  record.canonicalTerm = candidate.vocabTerm;
  record.matchedAlias = candidate.matchedAlias;
  record.similarity = candidate.similarity;
  record.rawVocabularyCTCScore = finiteScore(result.rawVocabularyCTCScore);
  record.rawOriginalCTCScore = finiteScore(result.rawOriginalCTCScore);
  record.effectiveBoost = finiteScore(result.effectiveBoost);
  record.wordRange = wordRangeOf(candidate.spanIndices);
  record.tokenRange = candidate.tokenRange;
  // Reads record.wordRange, so it has to follow that assignment.
  record.baseTextUTF8Range = baseTextRangeOf(record.wordRange, candidate.originalPhrase, *candidateEvidence);
  record.startTime = finiteTime(candidate.spanStartTime);
  record.endTime = finiteTime(candidate.spanEndTime);
  record.comparisonPassed = result.comparisonWasPerformed && result.shouldReplace;
  // Provisional for a comparison that passed: it says applied until reconcileLegacyOutcomes learns
  // what really reached the words.
  record.legacyOutcome = CandidateEvidence::recordedOutcome(result.comparisonWasPerformed, result.shouldReplace);
  const bool scoresMissing = !record.rawVocabularyCTCScore || !record.rawOriginalCTCScore || !record.effectiveBoost;
  record.reason = scoresMissing
                      ? nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, record.comparisonPassed)
                      : result.reason;
  candidateEvidence->candidates.push_back(std::move(record));
  return candidateEvidence->candidates.back().candidateID;
}

// Greedy choice: the candidates are sorted best first and each is taken only if its words are all
// still free. With {2, 3} at 0.90 and {3} at 0.88, both fall in bucket 18, so the shorter span {3}
// goes first and {2, 3} is dropped.
ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::unordered_set<std::int64_t>& occupiedIndices) {
  std::vector<const PendingReplacement*> order;
  order.reserve(pending.size());
  for (const PendingReplacement& replacement : pending) order.push_back(&replacement);
  // NaN similarities compare as the lowest, so the order stays strict-weak.
  auto exact = [](float similarity) { return std::isnan(similarity) ? -std::numeric_limits<float>::infinity() : similarity; };
  // Near-equal similarities are grouped by bucket and not by a tolerance between two values, which
  // would not be transitive and would break the strict weak order the sort requires. Full ties
  // keep their order in pending.
  std::stable_sort(order.begin(), order.end(), [&](const PendingReplacement* a, const PendingReplacement* b) {
    const std::int64_t bucketA = similarityBucket(a->similarity), bucketB = similarityBucket(b->similarity);
    if (bucketA != bucketB) return bucketA > bucketB;
    if (a->candidate.spanLength != b->candidate.spanLength) return a->candidate.spanLength < b->candidate.spanLength;
    return exact(a->similarity) > exact(b->similarity);
  });
  ReplacementArbitration arbitration;
  // Works on a copy, so the caller's set is untouched here; finalizeReplacements adds the indices
  // it really rewrites.
  std::unordered_set<std::int64_t> occupied = occupiedIndices;
  for (const PendingReplacement* replacement : order) {
    const auto& span = replacement->candidate.spanIndices;
    // One shared index drops the whole candidate; spans are never split. An empty span passes this
    // test and is skipped later by finalizeReplacements.
    if (std::any_of(span.begin(), span.end(), [&](std::int64_t i) { return occupied.contains(i); })) continue;
    occupied.insert(span.begin(), span.end());
    arbitration.accepted.push_back(*replacement);
  }
  return arbitration;
}

// Writes the winners into the words and rebuilds the text. The list keeps its length, so the
// indices of later spans stay valid: replacing words 1 and 2 of "a foo bar b" by "Foobar" leaves
// "a", "Foobar", "", "b" and the text "a Foobar b".
RescoreOutput VocabularyRescorer::finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                                       std::vector<ModifiedWord>& modifiedWords,
                                                       std::unordered_set<std::int64_t>& replacedIndices,
                                                       std::vector<RescoringResult>& replacements,
                                                       CandidateEvidenceCollector* candidateEvidence) const {
  const ReplacementArbitration arbitration = arbitratePendingReplacements(pendingReplacements, replacedIndices);
  std::unordered_set<std::int64_t> applied;
  for (const PendingReplacement& replacement : arbitration.accepted) {
    const auto& span = replacement.candidate.spanIndices;
    // Checks the whole span before the first write, so a bad index cannot leave a span half
    // replaced.
    const bool inWords = std::all_of(span.begin(), span.end(), [&](std::int64_t i) {
      return i >= 0 && i < static_cast<std::int64_t>(modifiedWords.size());
    });
    if (span.empty() || !inWords) continue;
    for (std::size_t k = 0; k < span.size(); ++k) {
      modifiedWords[static_cast<std::size_t>(span[k])].word = k == 0 ? replacement.result.replacement : std::string();
      replacedIndices.insert(span[k]);
    }
    replacements.push_back({replacement.candidate.originalPhrase, replacement.result.originalScore,
                            replacement.result.replacement, replacement.result.boostedVocabScore, true,
                            replacement.result.reason});
    // The id is absent when no evidence is being collected.
    if (replacement.candidateID) applied.insert(*replacement.candidateID);
  }
  // Has to wait until the loop is done, because a passing record whose id is not yet in the set
  // would be marked as superseded.
  if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, applied);

  std::string text;
  for (const ModifiedWord& word : modifiedWords) {
    // Words emptied by a multi-word replacement are skipped, which avoids doubled spaces.
    if (word.word.empty()) continue;
    if (!text.empty()) text += ' ';
    text += word.word;
  }
  if (debugMode_) {
    logger_.debug("Final: " + text);
    logger_.debug("Replacements: " + std::to_string(replacements.size()));
    logger_.debug(std::string(43, '='));
  }
  RescoreOutput output;
  output.text = std::move(text);
  // This is the caller's list, so entries it held before the call are returned too and count
  // towards wasModified.
  output.replacements = replacements;
  output.wasModified = !replacements.empty();
  return output;
}

// Settles the provisional outcomes. Every passing record in the list is rewritten, so the set must
// hold all applied ids for the whole list; records that did not pass keep the outcome they were
// given.
void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::unordered_set<std::int64_t>& appliedCandidateIDs) {
  for (CandidateEvidence& record : candidates) {
    if (!record.comparisonPassed) continue;
    record.legacyOutcome = appliedCandidateIDs.contains(record.candidateID) ? LegacyApplicationOutcome::applied
                                                                             : LegacyApplicationOutcome::supersededByOverlap;
  }
}

std::optional<IndexRange> VocabularyRescorer::tokenRange(const std::vector<std::int64_t>& indices,
                                                         const std::vector<WordTiming>& wordTimings) {
  if (indices.empty()) return std::nullopt;
  const auto count = static_cast<std::int64_t>(wordTimings.size());
  // All indices are checked up front, so the lookups below need no checks of their own.
  if (std::any_of(indices.begin(), indices.end(), [&](std::int64_t i) { return i < 0 || i >= count; })) {
    return std::nullopt;
  }
  std::optional<IndexRange> running = wordTimings[static_cast<std::size_t>(indices[0])].tokenRange;
  if (!running) return std::nullopt;
  for (std::size_t k = 1; k < indices.size(); ++k) {
    if (indices[k] != indices[k - 1] + 1) return std::nullopt;
    const auto& next = wordTimings[static_cast<std::size_t>(indices[k])].tokenRange;
    // The words' tokens must touch: 3..5 followed by 5..8 gives 3..8, while 3..5 followed by 6..8
    // gives nothing.
    if (!next || next->lowerBound != running->upperBound) return std::nullopt;
    running->upperBound = next->upperBound;
  }
  return running;
}

}  // namespace vocastrand::asr::vocabulary
