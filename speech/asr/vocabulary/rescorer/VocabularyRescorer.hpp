#pragma once
// Corrects a finished transcript with the terms of a custom vocabulary: transcript spans that
// resemble a term are compared with it on constrained-CTC evidence over the same audio, and the
// term replaces the span when its boosted score wins. This header holds the rescorer value (its
// spotter, vocabulary, tokenizer, prepared term forms and tuning), its configuration with the
// adaptive context-biasing weight, the grouping of token timings into words, and the evaluation of
// one candidate replacement with the threshold rules the passes apply before asking for it.
// Immutable once built (the debug and BK-tree switches aside), so it may be used from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/ctc/BKTree.hpp"
#include "speech/asr/ctc/CtcKeywordSpotter.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/vocabulary/CtcTokenizer.hpp"
#include "speech/asr/vocabulary/rescorer/RescorerRecords.hpp"
#include "speech/asr/vocabulary/rescorer/RescorerText.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::asr::vocabulary {

// One proposed replacement of transcript words by a vocabulary term.
struct CTCMatchCandidate {
  CandidateOrigin origin = CandidateOrigin::wordCentric;
  std::string originalPhrase;  // the span's words joined with single spaces
  std::string vocabTerm;       // the term's canonical text (never an alias)
  std::optional<std::string> matchedAlias;
  std::vector<std::int64_t> vocabTokens;  // the term's CTC token ids, never empty
  float similarity = 0;
  std::int64_t spanLength = 1;
  std::vector<std::int64_t> spanIndices;
  std::optional<IndexRange> tokenRange;
  double spanStartTime = 0;  // seconds
  double spanEndTime = 0;
  bool operator==(const CTCMatchCandidate&) const = default;
};

// The verdict on a candidate.
struct CTCMatchResult {
  bool shouldReplace = false;
  bool comparisonWasPerformed = false;
  float originalScore = 0;      // −inf when no comparison was made
  float boostedVocabScore = 0;  // term score plus boost (the plain term score without a comparison)
  std::optional<float> rawVocabularyCTCScore;  // each absent when not finite or not computed
  std::optional<float> rawOriginalCTCScore;
  std::optional<float> effectiveBoost;
  std::string replacement;  // the term with the span's leading capital carried over
  std::string reason;
  bool operator==(const CTCMatchResult&) const = default;
};

// A candidate whose comparison favoured the term, waiting for arbitration against overlaps.
struct PendingReplacement {
  std::optional<std::int64_t> candidateID;  // its evidence id; absent when no evidence is collected
  CTCMatchCandidate candidate;
  CTCMatchResult result;
  float similarity = 0;
};

// The pending replacements that take effect, in arbitration order.
struct ReplacementArbitration {
  std::vector<PendingReplacement> accepted;
};

// The evidence of one rescoring call: the transcript, its words with their UTF-8 ranges in it, and
// a record per evaluated candidate (a record's id is its position).
struct CandidateEvidenceCollector {
  std::string baseText;
  std::vector<std::string> baseWords;
  std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
  std::vector<CandidateEvidence> candidates;
};

// One transcript word being rewritten by a pass; an applied span empties all but its first word.
struct ModifiedWord {
  std::string word;
  double startTime = 0;
  double endTime = 0;
};

// A term that resembles one transcript word (alone or glued to, or followed by, the next ones).
struct CandidateMatch {
  ctc::CustomVocabularyTerm term;
  float similarity = 0;
  std::int64_t spanLength = 1;
};

class VocabularyRescorer {
 public:
  struct Config {
    bool useAdaptiveThresholds = ctc::ContextBiasingConstants::defaultUseAdaptiveThresholds;
    std::int64_t referenceTokenCount = ctc::ContextBiasingConstants::defaultReferenceTokenCount;
    std::int64_t shortTermCbwTaperPivot = 1;
    float shortTermCbwTaperExponent = 2.0F;
    float spotterRescueMinSimilarity = 0;
    float spotterRescueMultiWordMinSimilarity = 0;
    bool spotterRescueEnabled = true;

    // The defaults with the environment's overrides (VOCAS_CBW_TAPER_PIVOT, VOCAS_CBW_TAPER_EXP,
    // VOCAS_SPOTTER_MIN_SIM, VOCAS_SPOTTER_MIN_SIM_MULTI, VOCAS_SPOTTER_RESCUE), read once per
    // process and kept.
    static Config defaultConfig();
    // Forgets what was read, so the next defaultConfig() reads the environment again (for tests).
    static void resetDefault();

    // The base weight, tapered by (max(n, 1) ÷ pivot)^exponent below a pivot above 1, grown by
    // 1 + 0.3·log2(n ÷ reference) above the reference count, unchanged otherwise (and always when
    // adaptive thresholds are off).
    float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
    bool operator==(const Config&) const = default;
  };

  using WordTiming = RescorerWordTiming;

  // Loads the CTC tokenizer from `ctcModelDirectory` (default: the 110M CTC model folder) and
  // builds the rescorer. Throws CtcTokenizerError.
  static VocabularyRescorer create(std::shared_ptr<const ctc::CtcKeywordSpotter> spotter,
                                   ctc::CustomVocabularyContext vocabulary, Config config = Config::defaultConfig(),
                                   const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);
  // Builds the rescorer around a tokenizer already loaded, or none (then no comparison can run).
  VocabularyRescorer(std::shared_ptr<const ctc::CtcKeywordSpotter> spotter, ctc::CustomVocabularyContext vocabulary,
                     Config config, std::optional<CtcTokenizer> ctcTokenizer);

  const ctc::CtcKeywordSpotter& spotter() const noexcept { return *spotter_; }
  const ctc::CustomVocabularyContext& vocabulary() const noexcept { return vocabulary_; }
  const std::optional<CtcTokenizer>& ctcTokenizer() const noexcept { return ctcTokenizer_; }
  const Config& config() const noexcept { return config_; }
  bool debugMode() const noexcept { return debugMode_; }
  void setDebugMode(bool on) noexcept { debugMode_ = on; }
  const NormalizedFormMap& normalizedTermForms() const noexcept { return normalizedTermForms_; }
  const std::unordered_set<std::string>& vocabularyNormalizedSet() const noexcept { return vocabularyNormalizedSet_; }
  bool useBKTree() const noexcept { return useBKTree_; }
  // Selects the word-centric pass with the BK-tree search (building the tree) or, off, the
  // term-centric pass with the linear scan; `create` leaves it off.
  void setUseBKTree(bool on);
  // Absent while useBKTree is off.
  const std::shared_ptr<const ctc::BKTree>& bkTree() const noexcept { return bkTree_; }
  std::int64_t bkTreeMaxDistance() const noexcept { return bkTreeMaxDistance_; }
  const AppLogger& logger() const noexcept { return logger_; }

  // Words from token timings: a piece starting with "▁" or a space starts a word, other pieces
  // extend it; empty, "<blank>" and "<pad>" pieces are skipped (a word they split has no range).
  static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

  // The term's prepared forms, or (for a term the vocabulary does not hold) its forms with the
  // aliases of every vocabulary term of the same lower-cased text.
  std::vector<NormalizedForm> buildNormalizedForms(const ctc::CustomVocabularyTerm& term) const;

  // ---- Constrained-CTC candidate evaluation ----

  // Scores the term's tokens (or, when better, its encoding without the word boundary) and the
  // original phrase's tokens in the span's frames widened by `marginSeconds`, adds the adaptive
  // boost to the term's score and recommends the replacement when it then beats the phrase.
  CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const ctc::LogProbRows& logProbs,
                                  double frameDuration, float cbw, double marginSeconds) const;

  // ---- Rescoring entry points and passes ----
  // Each pass runs with an optional evidence collector, and as a dry run when `candidateFound` is
  // given (then it only sets the flag at the first qualifying candidate, comparing nothing).

  // Words from the token timings, then the selected pass (word-centric with the BK-tree switch on,
  // term-centric otherwise) with no evidence and no dry run.
  RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                const ctc::LogProbRows& logProbs, double frameDuration, float cbw,
                                double marginSeconds, float minSimilarity) const;
  // The same run collecting the record of every evaluated candidate; the corrected text is dropped.
  CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                     const std::vector<TokenTiming>& tokenTimings,
                                                     const ctc::LogProbRows& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity) const;
  // Whether a rescoring run could find a candidate: true at once when the spotter rescue would run
  // (rescue on, at most 10 terms, no BK-tree); otherwise a dry run of the selected pass.
  bool hasCTCRescoringCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                 float minSimilarity) const;
  // The word-centric pass when useBKTree is on, the term-centric pass otherwise.
  RescoreOutput rescoreWithSelectedPass(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                                        const ctc::LogProbRows& logProbs, double frameDuration, float cbw,
                                        double marginSeconds, float minSimilarity,
                                        CandidateEvidenceCollector* candidateEvidence = nullptr,
                                        bool* candidateFound = nullptr) const;
  // Every term against every transcript window of its multi-word forms and every word (alone or
  // glued to the next one or two) for its single-word forms; then the spotter rescue; then
  // arbitration and application.
  RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                     const std::vector<WordTiming>& wordTimings,
                                                     const ctc::LogProbRows& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity,
                                                     CandidateEvidenceCollector* candidateEvidence = nullptr,
                                                     bool* candidateFound = nullptr) const;
  // Every transcript word against the terms the candidate search finds for it; then arbitration
  // and application (no spotter rescue).
  RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                     const std::vector<WordTiming>& wordTimings,
                                                     const ctc::LogProbRows& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity,
                                                     CandidateEvidenceCollector* candidateEvidence = nullptr,
                                                     bool* candidateFound = nullptr) const;

  // The terms resembling a normalised word, alone or with its normalised following words (nearest
  // first, at most three), best first: by linear scan, or in the BK-tree when it is on and present.
  std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                        const std::vector<std::string>& adjacentNormalized,
                                                        float minSimilarity, std::optional<float> searchFloor) const;

  // ---- Spotter-anchored rescue ----

  // Spots the vocabulary in the log-probabilities, anchors each detection to the transcript words
  // at its time and sends words that resemble the term to the CTC comparison.
  void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const ctc::LogProbRows& logProbs,
                                        double frameDuration, float cbw, double marginSeconds,
                                        const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                        std::vector<PendingReplacement>& pendingReplacements,
                                        CandidateEvidenceCollector* candidateEvidence) const;
  // The leading run of consecutive words overlapping [start, end]; when none overlaps, the word
  // whose centre is nearest the interval's centre if it is within `fallbackRadius` seconds.
  std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                        double fallbackRadius) const;
  struct NearestWord {
    std::int64_t index = 0;
    double delta = 0;  // seconds, absolute
    bool operator==(const NearestWord&) const = default;
  };
  static std::optional<NearestWord> nearestWord(const std::vector<WordTiming>& wordTimings, double center);

  // ---- Arbitration, application and evidence ----

  // Appends the candidate's record when a collector is given and returns its id.
  std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                      CandidateEvidenceCollector* candidateEvidence) const;
  // Best similarity bucket (0.05 wide) first, then the shorter span, the higher similarity and
  // the collection order; a replacement touching an occupied word is dropped.
  static ReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                             const std::unordered_set<std::int64_t>& occupiedIndices);
  // Arbitrates, writes the accepted replacements into the words (first span word becomes the
  // replacement, the others empty), reconciles the evidence and rebuilds the text.
  RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                     std::vector<ModifiedWord>& modifiedWords,
                                     std::unordered_set<std::int64_t>& replacedIndices,
                                     std::vector<RescoringResult>& replacements,
                                     CandidateEvidenceCollector* candidateEvidence) const;
  // Records whose comparison passed become applied when their id was applied, else superseded.
  static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                      const std::unordered_set<std::int64_t>& appliedCandidateIDs);
  // The words' joined token range: absent unless the indices are consecutive and their ranges abut.
  static std::optional<IndexRange> tokenRange(const std::vector<std::int64_t>& indices,
                                              const std::vector<WordTiming>& wordTimings);

  // The threshold for a single-word candidate: raised to 0.8 when the normalised word is at most 4
  // characters and shorter than 0.75 of the term's text.
  float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                              float currentSimilarity, float minSimilarity) const;
  // Whether a one-word span must never be replaced because its normalised word is a stopword.
  bool checkStopwordRules(const std::string& normalizedWord, const std::string& termText) const;
  // The threshold for a span of several words: raised to 0.85 when one of them is a stopword.
  float checkStopwordRules(const std::vector<std::string>& normalizedWords, float threshold) const;

 private:
  AppLogger logger_;
  std::shared_ptr<const ctc::CtcKeywordSpotter> spotter_;
  ctc::CustomVocabularyContext vocabulary_;
  std::optional<CtcTokenizer> ctcTokenizer_;
  bool debugMode_ = false;
  NormalizedFormMap normalizedTermForms_;
  std::unordered_set<std::string> vocabularyNormalizedSet_;
  bool useBKTree_;
  std::shared_ptr<const ctc::BKTree> bkTree_;
  std::int64_t bkTreeMaxDistance_;
  Config config_;
};

// The 122 words a one-word span may never be replaced from.
const std::unordered_set<std::string>& stopwords();
// The 83 of them (no common verbs or adverbs) that raise a multi-word span's threshold.
const std::unordered_set<std::string>& multiWordStopwords();
// A threshold of 0.55 or less raised to 0.55 for a span of two or more words.
float multiWordThresholdFloor(float threshold, std::int64_t spanLength);
// A reason whose " > " or " <= " comparison could not be shown with finite numbers, reworded.
std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                       bool comparisonPassed);

}  // namespace vocastrand::asr::vocabulary
