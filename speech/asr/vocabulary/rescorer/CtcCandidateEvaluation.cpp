// The constrained-CTC comparison of one candidate replacement, and the threshold rules the passes
// apply before asking for it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::vocabulary {

namespace Constants = ctc::ContextBiasingConstants;

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// Keeps infinities and NaN out of the optional diagnostic scores, so a score that is present is a
// real number.
std::optional<float> finite(float value) { return std::isfinite(value) ? std::optional<float>(value) : std::nullopt; }

std::string twoDecimals(double value) { return fixedDecimals(value, 2); }

// Whole frames in `seconds` (truncated toward zero). A quotient that is not a number counts as 0
// and one beyond ±2^53 is held there, so a zero frame duration or an infinite time still gives a
// usable, if empty or whole, window.
std::int64_t wholeFrames(double seconds, double frameDuration) {
  const double frames = seconds / frameDuration;
  // Must come before the clamp, which would let NaN through to the integer cast. Zero seconds over
  // a zero duration lands here, while a positive time over zero is infinite and is held at the
  // bound.
  if (std::isnan(frames)) return 0;
  // Far enough below the 64-bit limit that adding a margin to a clamped frame index cannot
  // overflow.
  constexpr double bound = 9007199254740992.0;
  return static_cast<std::int64_t>(std::trunc(std::clamp(frames, -bound, bound)));
}

// Returns on the first piece; an empty or all-space phrase has no pieces and comes back as it is.
std::string firstWordOf(const std::string& phrase) {
  for (const std::string& piece : text::splitDroppingEmpty(phrase, ' ')) return piece;
  return phrase;
}

// Result for a candidate whose original phrase could not be scored. The negative infinity is a
// placeholder, the vocabulary score carries no boost despite its field, and the decision flags
// keep their defaults.
CTCMatchResult withoutComparison(float vocabScore, const CTCMatchCandidate& candidate, std::string reason) {
  CTCMatchResult result;
  result.originalScore = negativeInfinity;
  result.boostedVocabScore = vocabScore;
  result.rawVocabularyCTCScore = finite(vocabScore);
  result.replacement = candidate.vocabTerm;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

// Scores the vocabulary term and the original phrase over the same stretch of audio, adds a boost
// to the term only, and replaces when the boosted term is strictly better. Both sides must use the
// same window, or their scores would not be comparable.
CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate, const ctc::LogProbRows& logProbs,
                                                    double frameDuration, float cbw, double marginSeconds) const {
  const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
  const std::int64_t marginFrames = wholeFrames(marginSeconds, frameDuration);
  const std::int64_t startFrame = wholeFrames(candidate.spanStartTime, frameDuration);
  const std::int64_t endFrame = wholeFrames(candidate.spanEndTime, frameDuration);
  // The margin widens the span on both sides, clipped to the available rows. With 0.08 s frames, a
  // span of 1.0 to 1.5 s and a 0.5 s margin, frames 12 and 18 widen by 6 to the window 6 to 24.
  const std::int64_t windowStart = std::max<std::int64_t>(0, startFrame - marginFrames);
  const std::int64_t windowEnd = std::min(totalFrames, endFrame + marginFrames);
  auto score = [&](const std::vector<std::int64_t>& tokens) {
    return spotter_->ctcWordSpotConstrained(logProbs, tokens, windowStart, windowEnd).score;
  };

  // Scored before the tokenizer check so that even a result without a comparison carries the
  // term's raw score.
  float vocabScore = score(candidate.vocabTokens);
  if (!ctcTokenizer_) {
    if (debugMode_) logger_.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
    return withoutComparison(vocabScore, candidate, "No tokenizer available");
  }
  // The term spelled without a leading word boundary may fit the audio better (a term glued to
  // the word before it).
  std::size_t chosenTokenCount = candidate.vocabTokens.size();
  bool boundaryForm = true;
  const std::vector<std::int64_t> bare = ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm);
  // An empty or identical encoding adds no alternative, so the second scoring run is skipped. On a
  // tie the boundary form stays.
  if (!bare.empty() && bare != candidate.vocabTokens) {
    if (const float bareScore = score(bare); bareScore > vocabScore) {
      vocabScore = bareScore;
      chosenTokenCount = bare.size();
      boundaryForm = false;
    }
  }
  const std::vector<std::int64_t> originalTokens = ctcTokenizer_->encode(candidate.originalPhrase);
  if (originalTokens.empty()) {
    if (debugMode_) logger_.debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
    return withoutComparison(vocabScore, candidate, "Empty tokens for original phrase");
  }
  const float originalScore = score(originalTokens);
  // Uses the token count of the spelling that won, because the adaptive boost depends on length.
  const float boost = config_.adaptiveCbw(cbw, static_cast<std::int64_t>(chosenTokenCount));
  const float boosted = vocabScore + boost;
  // Strict, so ties keep the original. With the original at -3 and the term at -5, a boost of 3
  // gives -2 and replaces, while a boost of 2 gives -3 and keeps. If both scores are negative
  // infinity, the original also stays.
  const bool replace = originalScore < boosted;

  if (debugMode_) {
    const std::string boostText = config_.useAdaptiveThresholds
                                      ? "adaptive=" + twoDecimals(boost) + " (base=" + numberText(cbw) +
                                            ", tokens=" + std::to_string(chosenTokenCount) + ")"
                                      : twoDecimals(cbw);
    logger_.debug("  " + std::string(candidate.spanLength >= 2 ? "[MULTI] " : "") + "'" + candidate.originalPhrase +
                  "' vs '" + candidate.vocabTerm + "' (sim=" + twoDecimals(candidate.similarity) +
                  ", span=" + std::to_string(candidate.spanLength) + ")");
    logger_.debug("    TDT span: [" + twoDecimals(candidate.spanStartTime) + "-" + twoDecimals(candidate.spanEndTime) + "s]");
    logger_.debug("    CTC('" + candidate.originalPhrase + "'): " + twoDecimals(originalScore));
    logger_.debug("    CTC('" + candidate.vocabTerm + "' [" + (boundaryForm ? "boundary" : "no-boundary") +
                  "]): " + twoDecimals(vocabScore) + " + cbw=" + boostText + " = " + twoDecimals(boosted));
    logger_.debug(std::string("    -> ") + (replace ? "REPLACE" : "KEEP") + " (vocab " + (replace ? ">" : "<=") + " original)");
  }

  CTCMatchResult result;
  result.shouldReplace = replace;
  result.comparisonWasPerformed = true;
  result.originalScore = originalScore;
  result.boostedVocabScore = boosted;
  result.rawVocabularyCTCScore = finite(vocabScore);
  result.rawOriginalCTCScore = finite(originalScore);
  result.effectiveBoost = finite(boost);
  // Only the first word of the original phrase serves as the capitalization model, even for a
  // multi-word span.
  result.replacement = preserveCapitalization(firstWordOf(candidate.originalPhrase), candidate.vocabTerm);
  // nonNumericComparisonReason recognizes this text by its " > " or " <= ", so the spaces around
  // the sign matter. The decision uses unrounded scores, so the two printed numbers can look equal
  // beside a ">".
  result.reason = std::string(candidate.spanLength == 1 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)") + ": '" +
                  candidate.vocabTerm + "'=" + twoDecimals(boosted) + " " + (replace ? ">" : "<=") + " '" +
                  candidate.originalPhrase + "'=" + twoDecimals(originalScore);
  return result;
}

// Returns the similarity a word must reach, raised when it is both short and much shorter than the
// term. The current similarity affects only the logging, so the caller still has to compare it
// with the returned value.
float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
  const auto wordLength = static_cast<std::int64_t>(text::graphemeCount(normalizedWord));
  const auto termLength = static_cast<float>(text::graphemeCount(vocabTerm));
  const float ratio = static_cast<float>(wordLength) / termLength;
  // A 2-character word against an 8-character term has ratio 0.25. The negated test also leaves
  // the threshold alone when both texts are empty and the ratio is NaN.
  if (!(ratio < Constants::lengthRatioThreshold) || wordLength > Constants::shortWordMaxLength) return minSimilarity;
  const float raised = std::max(minSimilarity, Constants::shortWordSimilarity);
  // Logged only for words that met the old threshold, the ones the raise can turn away.
  if (currentSimilarity >= minSimilarity && debugMode_) {
    logger_.debug("    [LENGTH] '" + normalizedWord + "' too short (ratio=" + twoDecimals(ratio) + "), raising threshold to " +
                  twoDecimals(raised));
  }
  return raised;
}

// Single-word rule: true means the word must not be replaced, whatever its similarity. The lookup
// is exact and the list is lower case, so the word has to be normalized beforehand.
bool VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord, const std::string& termText) const {
  if (!stopwords().contains(normalizedWord)) return false;
  if (debugMode_) {
    logger_.debug("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" + termText + "'");
  }
  return true;
}

// Span rule: a single stopword among the words is enough to raise the threshold, but it does not
// forbid the replacement. An empty span leaves the threshold unchanged.
float VocabularyRescorer::checkStopwordRules(const std::vector<std::string>& normalizedWords, float threshold) const {
  const auto& list = multiWordStopwords();
  if (std::none_of(normalizedWords.begin(), normalizedWords.end(), [&](const std::string& w) { return list.contains(w); })) {
    return threshold;
  }
  const float raised = std::max(threshold, Constants::stopwordSpanSimilarity);
  if (debugMode_) {
    std::string span;
    for (const std::string& word : normalizedWords) span += (span.empty() ? "" : " ") + word;
    logger_.debug("    [STOPWORD] span '" + span + "' contains stopword, raising threshold to " + twoDecimals(raised));
  }
  return raised;
}

namespace {

// The multi-word list; the single-word list adds the common verb forms and adverbs.
constexpr const char* multiWordStopwordList[] = {
    "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
    "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
    "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
    "had", "do", "does", "did", "will", "would", "can", "could", "i", "you", "he", "she", "it", "we", "they", "me",
    "him", "her", "us", "them", "my", "your", "his", "its", "our", "their", "this", "that", "these", "those", "who",
    "what", "which", "where", "when", "how", "why"};
// These words block a replacement only when they stand alone; inside a longer span they do not
// raise the threshold. "good" is therefore skipped as a single word but has no effect in a
// two-word span.
constexpr const char* verbAndAdverbStopwordList[] = {
    "go", "goes", "went", "come", "comes", "came", "get", "got", "take", "took", "make", "made", "say", "said",
    "see", "saw", "know", "knew", "think", "thought", "just", "also", "only", "even", "still", "now", "here",
    "there", "very", "well", "back", "way", "own", "new", "old", "good", "great", "first", "last"};

}  // namespace

const std::unordered_set<std::string>& stopwords() {
  // Built on the first call, which the language makes safe across threads, and then shared by
  // reference without further changes.
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> set(std::begin(multiWordStopwordList), std::end(multiWordStopwordList));
    set.insert(std::begin(verbAndAdverbStopwordList), std::end(verbAndAdverbStopwordList));
    return set;
  }();
  return words;
}

const std::unordered_set<std::string>& multiWordStopwords() {
  static const std::unordered_set<std::string> words(std::begin(multiWordStopwordList), std::end(multiWordStopwordList));
  return words;
}

// Spans of two or more words need at least 0.55: a threshold of 0.5 becomes 0.55 for two words,
// stays 0.5 for one, and 0.7 is left alone.
float multiWordThresholdFloor(float threshold, std::int64_t spanLength) {
  constexpr float floor = 0.55F;
  return spanLength >= 2 && threshold <= floor ? floor : threshold;
}

// Swaps a reason that quotes scores for wording without numbers, for use when some scores are not
// finite.
std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                       bool comparisonPassed) {
  // Reasons without a comparison sign, such as "No tokenizer available", contain no scores and
  // pass through unchanged.
  if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos) return legacyReason;
  if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
  return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
         ": one or more finite diagnostic scores were unavailable";
}

}  // namespace vocastrand::asr::vocabulary
