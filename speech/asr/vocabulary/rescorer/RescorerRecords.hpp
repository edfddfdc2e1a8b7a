#pragma once
// The records the vocabulary rescorer's passes exchange: word timings, replacement decisions, the
// rescoring output, candidate origins and outcomes, and the evidence kept for every candidate.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::asr::vocabulary {

// Indices or UTF-8 byte offsets from `lowerBound` up to, not including, `upperBound`.
struct IndexRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;
  bool empty() const noexcept { return upperBound <= lowerBound; }
  std::int64_t count() const noexcept { return empty() ? 0 : upperBound - lowerBound; }
  bool operator==(const IndexRange&) const = default;
};

// One transcript word from token timings.
struct RescorerWordTiming {
  std::string word;
  double startTime = 0;  // seconds
  double endTime = 0;
  std::optional<IndexRange> tokenRange;  // the word's tokens; absent when a skipped token lies inside
  bool operator==(const RescorerWordTiming&) const = default;
};

struct RescoringResult {
  std::string originalWord;
  float originalScore = 0;
  std::optional<std::string> replacementWord;
  std::optional<float> replacementScore;
  bool shouldReplace = false;
  std::string reason;
  bool operator==(const RescoringResult&) const = default;
};

struct RescoreOutput {
  std::string text;
  std::vector<RescoringResult> replacements;  // in the order they were applied
  bool wasModified = false;                   // replacements is not empty
  std::vector<std::string> detectedTerms;
  bool operator==(const RescoreOutput&) const = default;
};

enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
// The case name; and back from it (nothing for an unknown name).
std::string_view rawValue(CandidateOrigin origin);
std::optional<CandidateOrigin> candidateOrigin(std::string_view rawValue);

enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
std::string_view rawValue(LegacyApplicationOutcome outcome);
std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view rawValue);

// The diagnostic record of one candidate of one rescoring call.
struct CandidateEvidence {
  std::int64_t candidateID = 0;
  CandidateOrigin origin = CandidateOrigin::wordCentric;
  std::string basePhrase;
  std::string canonicalTerm;
  std::optional<std::string> matchedAlias;
  float similarity = 0;
  std::optional<float> rawVocabularyCTCScore;  // absent when not computed or not finite
  std::optional<float> rawOriginalCTCScore;
  std::optional<float> effectiveBoost;
  IndexRange wordRange;                        // empty (0..0) when the word indices are not consecutive
  std::optional<IndexRange> tokenRange;
  std::optional<IndexRange> baseTextUTF8Range;
  std::optional<double> startTime;             // absent when not finite
  std::optional<double> endTime;
  bool comparisonPassed = false;
  LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
  std::string reason;

  // The outcome a freshly recorded candidate gets: applied when the comparison ran and favoured
  // the term, rejectedByComparison when it ran and did not, unavailableEvidence when it did not run.
  static LegacyApplicationOutcome recordedOutcome(bool comparisonWasPerformed, bool shouldReplace);
  bool operator==(const CandidateEvidence&) const = default;
};

struct CandidateEvidenceOutput {
  std::string baseText;
  std::vector<std::string> baseWords;
  std::vector<CandidateEvidence> candidates;  // in candidate-id order
  bool operator==(const CandidateEvidenceOutput&) const = default;
};

// A term's text with its aliases (empty when it has none): the key of the prepared forms.
struct TermFormKey {
  std::string text;
  std::vector<std::string> aliases;
  bool operator==(const TermFormKey&) const = default;
};
struct TermFormKeyHash {
  std::size_t operator()(const TermFormKey& key) const noexcept;
};

// One comparable form of a term: the text normalised for similarity, its word count and the alias
// it came from (absent for the term's own text).
struct NormalizedForm {
  std::string normalized;
  std::int64_t wordCount = 0;
  std::optional<std::string> matchedAlias;
  bool operator==(const NormalizedForm&) const = default;
};

}  // namespace vocastrand::asr::vocabulary
