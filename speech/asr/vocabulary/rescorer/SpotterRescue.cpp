// The spotter-anchored rescue: the keyword spotter finds terms in the log-probabilities, each
// detection is anchored to the transcript words at its time, and words that resemble the term at
// least a little go through the same constrained-CTC comparison as the string-search candidates.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "speech/asr/vocabulary/rescorer/RescorerPassSupport.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/text/Graphemes.hpp"

namespace vocastrand::asr::vocabulary {

namespace {

// Handed to spotTerms on each call. Detections that come back still have to pass the text checks
// below, so this score alone never puts a term into the transcript.
constexpr float rescueMinScore = -10.0F;
// In seconds, measured between the midpoint of a detection and the midpoint of a word. A word
// exactly this far away is still accepted.
constexpr double anchorFallbackRadius = 0.5;
// A detection that touches more words than this is dropped as a whole, not trimmed to its first
// four words.
constexpr std::size_t maxAnchoredWords = 4;

std::string twoDecimals(double value) { return fixedDecimals(value, 2); }

}  // namespace

// Appends to pendingReplacements, which may already hold candidates of the string search, and
// leaves the transcript itself alone. Each detection goes through the checks that need only its
// words and the term's forms first; the constrained-CTC comparison runs only for those that
// survive.
void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                                          const ctc::LogProbRows& logProbs, double frameDuration,
                                                          float cbw, double marginSeconds,
                                                          const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                                          std::vector<PendingReplacement>& pendingReplacements,
                                                          CandidateEvidenceCollector* candidateEvidence) const {
  std::vector<ctc::CtcKeywordSpotter::KeywordDetection> detections =
      spotter_->spotTerms(logProbs, frameDuration, vocabulary_, rescueMinScore);
  if (detections.empty()) return;
  // Strongest detection first, so that when a term is detected twice over the same words the key
  // check below keeps the better one. Equal scores stay in the spotter's order.
  std::stable_sort(detections.begin(), detections.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  std::unordered_set<std::string> anchorKeys;
  for (const auto& detection : detections) {
    const ctc::CustomVocabularyTerm& term = detection.term;
    // Length is counted in user-perceived characters, not bytes, so an accented letter counts
    // once.
    if (static_cast<std::int64_t>(text::graphemeCount(term.text)) < vocabulary_.minTermLength) continue;
    const std::vector<std::int64_t> indices = wordIndices(wordTimings, detection.startTime, detection.endTime,
                                                          anchorFallbackRadius);
    if (indices.empty() || indices.size() > maxAnchoredWords) continue;
    // The indices are consecutive, so the first one and the count identify the span: a term
    // "foobar" over words 3 and 4 gives "foobar:3:2". Terms that differ only in case share a key.
    // The key is stored before the checks below, so a rejected pair is not tried again either.
    const std::string key =
        term.textLowercased + ":" + std::to_string(indices.front()) + ":" + std::to_string(indices.size());
    if (!anchorKeys.insert(key).second) continue;

    std::string phrase;
    std::vector<std::string> normalizedWords;
    for (std::int64_t i : indices) {
      const std::string& word = wordTimings[static_cast<std::size_t>(i)].word;
      phrase += (phrase.empty() ? "" : " ") + word;
      normalizedWords.push_back(normalizeForSimilarity(word));
    }
    const std::string p = normalizeForSimilarity(phrase);
    const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
    const bool ownForm =
        std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& f) { return f.normalized == p; });
    // Words that already spell another vocabulary entry are left to that entry.
    if (vocabularyNormalizedSet.contains(p) && !ownForm) continue;
    // Already the term, or one of its aliases (the rescue never turns an alias into the term).
    if (p == normalizeForSimilarity(term.text) || ownForm) continue;
    // A term with no token sequence cannot be compared against the log-probabilities.
    const std::vector<std::int64_t>* tokens = termTokens(term);
    if (!tokens) continue;
    const auto& stop = stopwords();
    // One word outside the stopword list is enough to keep the span. The list of words is never
    // empty here, since empty spans were skipped above.
    if (std::all_of(normalizedWords.begin(), normalizedWords.end(), [&](const std::string& w) { return stop.contains(w); })) {
      continue;
    }
    float best = 0;
    std::optional<std::string> matchedAlias;
    for (const NormalizedForm& form : forms) {
      const float similarity = stringSimilarity(p, form.normalized);
      // The strict comparison lets the earlier form win a tie, and matchedAlias stays empty when
      // nothing scores above 0.
      if (similarity > best) {
        best = similarity;
        matchedAlias = form.matchedAlias;
      }
    }
    const float spanFloor =
        indices.size() == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
    // The term's own minimum can only raise the floor here: with a span floor of 0.5, a term
    // minimum of 0.3 leaves 0.5, while 0.7 makes it 0.7.
    const float floor = std::max(spanFloor, term.minSimilarity.value_or(0.0F));
    if (best < floor) {
      if (debugMode_) {
        logger_.debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + phrase + "': similarity " +
                      twoDecimals(best) + " < floor " + twoDecimals(floor) + " (span=" + std::to_string(indices.size()) +
                      ")");
      }
      continue;
    }
    CTCMatchCandidate candidate;
    candidate.origin = CandidateOrigin::spotterRescue;
    candidate.originalPhrase = phrase;
    candidate.vocabTerm = term.text;
    candidate.matchedAlias = matchedAlias;
    candidate.vocabTokens = *tokens;
    candidate.similarity = best;
    candidate.spanLength = static_cast<std::int64_t>(indices.size());
    candidate.spanIndices = indices;
    candidate.tokenRange = tokenRange(indices, wordTimings);
    // Times come from the words, not from the detection, which may not overlap them at all when
    // the nearest-word fallback chose the span.
    candidate.spanStartTime = wordTimings[static_cast<std::size_t>(indices.front())].startTime;
    candidate.spanEndTime = wordTimings[static_cast<std::size_t>(indices.back())].endTime;
    // The result only decides whether to log; an accepted candidate travels through
    // pendingReplacements. The candidate is moved away here, so the message uses the local phrase
    // and similarity.
    if (evaluateAndCollect(*this, std::move(candidate), logProbs, frameDuration, cbw, marginSeconds, pendingReplacements,
                           candidateEvidence) &&
        debugMode_) {
      logger_.debug("  [SPOTTER-RESCUE] '" + phrase + "' → '" + term.text + "' spotter=" + twoDecimals(detection.score) +
                    ", sim=" + twoDecimals(best));
    }
  }
}

// Returns ascending, consecutive indices. Touching counts as overlap at both ends. For words at
// 0.0–0.4, 0.4–0.9 and 1.0–1.3, a detection at 0.5–1.1 gives indices 1 and 2.
std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                                          double end, double fallbackRadius) const {
  // Written as a negation so that a NaN bound is refused along with empty and reversed intervals.
  if (wordTimings.empty() || !(start < end)) return {};
  std::vector<std::int64_t> indices;
  for (std::size_t i = 0; i < wordTimings.size(); ++i) {
    if (wordTimings[i].endTime < start) continue;
    // Stopping here relies on the words being in order of start time.
    if (wordTimings[i].startTime > end) break;
    const auto index = static_cast<std::int64_t>(i);
    if (!indices.empty() && indices.back() + 1 != index) break;  // only the leading consecutive run
    indices.push_back(index);
  }
  if (!indices.empty()) return indices;
  // Reached only when no word touches the detection. For a detection at 2.0–2.4 the centre is 2.2:
  // a word at 1.6–1.9 has its midpoint 0.45 away and is used, one at 1.0–1.4 is 1.0 away and is
  // not.
  const auto nearest = nearestWord(wordTimings, (start + end) / 2);
  if (!nearest) return {};
  const std::string& word = wordTimings[static_cast<std::size_t>(nearest->index)].word;
  if (nearest->delta <= fallbackRadius) {
    if (debugMode_) {
      logger_.debug("  [SPOTTER-RESCUE] detection " + twoDecimals(start) + "–" + twoDecimals(end) +
                    "s overlaps no word; using nearest '" + word + "' (" + twoDecimals(nearest->delta) + "s away)");
    }
    return {nearest->index};
  }
  if (debugMode_) {
    logger_.debug("  [SPOTTER-RESCUE] detection " + twoDecimals(start) + "–" + twoDecimals(end) +
                  "s overlaps no word; nearest '" + word + "' is " + twoDecimals(nearest->delta) + "s away (> " +
                  twoDecimals(fallbackRadius) + "s), skipped");
  }
  return {};
}

std::optional<VocabularyRescorer::NearestWord> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& wordTimings,
                                                                               double center) {
  std::optional<NearestWord> nearest;
  for (std::size_t i = 0; i < wordTimings.size(); ++i) {
    const double delta = std::abs((wordTimings[i].startTime + wordTimings[i].endTime) / 2 - center);
    // The strict comparison keeps the earlier of two equally distant words. The result is empty
    // only for an empty word list.
    if (!nearest || delta < nearest->delta) nearest = NearestWord{static_cast<std::int64_t>(i), delta};
  }
  return nearest;
}

}  // namespace vocastrand::asr::vocabulary
