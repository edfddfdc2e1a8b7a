#pragma once
// What the rescoring passes share while they collect candidates: the pass's words (as written,
// normalised, and the list being rewritten), the term's tokens, candidate building and the
// evaluate-record-collect step. Internal to the rescorer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::asr::vocabulary {

// The transcript unchanged: no replacements, not modified, no detected terms.
inline RescoreOutput unchangedOutput(const std::string& transcript) {
  RescoreOutput output;
  output.text = transcript;
  return output;
}

// The banner lines a pass logs after its title and word count: frame duration and its settings.
inline void logPassSettings(const AppLogger& logger, double frameDuration, float cbw, double marginSeconds,
                            float minSimilarity) {
  logger.debug("Frame duration: " + fixedDecimals(frameDuration, 4) + "s");
  logger.debug("CBW: " + numberText(cbw) + ", Margin: " + numberText(marginSeconds) +
               "s, MinSimilarity: " + numberText(minSimilarity));
}

// The term's CTC token ids, else its token ids; null when neither is there or the list is empty.
inline const std::vector<std::int64_t>* termTokens(const ctc::CustomVocabularyTerm& term) {
  const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
  return ids && !ids->empty() ? &*ids : nullptr;
}

struct PassWords {
  std::vector<ModifiedWord> modified;
  std::vector<std::string> normalized;  // normalizeForSimilarity of each word
  const std::vector<RescorerWordTiming>* timings = nullptr;

  static PassWords from(const std::vector<RescorerWordTiming>& wordTimings) {
    PassWords words;
    words.timings = &wordTimings;
    words.modified.reserve(wordTimings.size());
    words.normalized.reserve(wordTimings.size());
    for (const auto& timing : wordTimings) {
      words.modified.push_back({timing.word, timing.startTime, timing.endTime});
      words.normalized.push_back(normalizeForSimilarity(timing.word));
    }
    return words;
  }
  // Words first … first + count − 1 as written, joined with single spaces.
  std::string writtenPhrase(std::size_t first, std::size_t count) const {
    std::string phrase;
    for (std::size_t k = first; k < first + count; ++k) phrase += (k == first ? "" : " ") + (*timings)[k].word;
    return phrase;
  }
  // Their normalised forms joined with single spaces.
  std::string normalizedPhrase(std::size_t first, std::size_t count) const {
    std::string phrase;
    for (std::size_t k = first; k < first + count; ++k) phrase += (k == first ? "" : " ") + normalized[k];
    return phrase;
  }
  std::vector<std::string> normalizedSpan(std::size_t first, std::size_t count) const {
    return {normalized.begin() + static_cast<std::ptrdiff_t>(first),
            normalized.begin() + static_cast<std::ptrdiff_t>(first + count)};
  }
  // A candidate over words first … first + count − 1 (the written phrase as its original phrase).
  CTCMatchCandidate candidate(CandidateOrigin origin, std::size_t first, std::size_t count,
                              const ctc::CustomVocabularyTerm& term, const std::vector<std::int64_t>& tokens,
                              float similarity, std::optional<std::string> matchedAlias,
                              const std::vector<RescorerWordTiming>& wordTimings) const {
    CTCMatchCandidate c;
    c.origin = origin;
    c.originalPhrase = writtenPhrase(first, count);
    c.vocabTerm = term.text;
    c.matchedAlias = std::move(matchedAlias);
    c.vocabTokens = tokens;
    c.similarity = similarity;
    c.spanLength = static_cast<std::int64_t>(count);
    for (std::size_t k = first; k < first + count; ++k) c.spanIndices.push_back(static_cast<std::int64_t>(k));
    c.tokenRange = VocabularyRescorer::tokenRange(c.spanIndices, wordTimings);
    c.spanStartTime = wordTimings[first].startTime;
    c.spanEndTime = wordTimings[first + count - 1].endTime;
    return c;
  }
};

// Evaluates the candidate, records it when evidence is collected, and queues it when it should
// replace (then true).
inline bool evaluateAndCollect(const VocabularyRescorer& rescorer, CTCMatchCandidate candidate,
                               const ctc::LogProbRows& logProbs, double frameDuration, float cbw, double marginSeconds,
                               std::vector<PendingReplacement>& pending, CandidateEvidenceCollector* evidence) {
  CTCMatchResult result = rescorer.evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
  const std::optional<std::int64_t> id = rescorer.recordCandidateEvidence(candidate, result, evidence);
  if (!result.shouldReplace) return false;
  const float similarity = candidate.similarity;
  pending.push_back({id, std::move(candidate), std::move(result), similarity});
  return true;
}

}  // namespace vocastrand::asr::vocabulary
