// The word-centric pass: each transcript word asks the candidate search which terms (alone, glued
// to the following words, or spread over them) resemble it, and each such span goes to the
// constrained-CTC comparison.
#include <algorithm>
#include <cmath>

#include "speech/asr/vocabulary/rescorer/RescorerPassSupport.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::vocabulary {

namespace {

// A term's own minimum replaces the call's in either direction, so it can also be the more lenient
// one.
float termThreshold(const ctc::CustomVocabularyTerm& term, float minSimilarity) {
  return term.minSimilarity.value_or(minSimilarity);
}

// A glued match scaled by √(shorter ÷ longer) of the glued text's and the term's character counts.
float concatenationPenalty(std::size_t gluedLength, std::size_t termLength) {
  const std::size_t longer = std::max(gluedLength, termLength);
  // Two empty texts would otherwise divide zero by zero.
  if (longer == 0) return 1.0F;
  // Glued text of 8 characters against a term of 10 scales by √0.8, about 0.894, so a similarity
  // of 0.9 drops to about 0.80.
  return std::sqrt(static_cast<float>(std::min(gluedLength, termLength)) / static_cast<float>(longer));
}

// The edit-distance radius f × max(length, floorLength) truncated toward zero, capped; a radius that
// is not a finite number is the cap.
std::int64_t searchRadius(float factor, std::size_t length, std::size_t floorLength, std::int64_t cap) {
  const float radius = factor * static_cast<float>(std::max(length, floorLength));
  // This has to come before the cast, because converting NaN or infinity to an integer is
  // undefined behaviour. The length floor helps very short words: with factor 0.5 and floor 3, a
  // one-character word gets 1.5, truncated to 1, instead of 0.
  if (!std::isfinite(radius)) return cap;
  return std::min(cap, static_cast<std::int64_t>(std::trunc(radius)));
}

}  // namespace

// Collects matches from either the tree or a scan of the vocabulary, filtering each through the
// term's own threshold in accept. One term may be returned several times with different spans,
// since the word alone, the glued text and the spaced phrase are tried separately. The spanLength
// of a match counts transcript words, starting with this one.
std::vector<CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(const std::string& normalizedWord,
                                                                          const std::vector<std::string>& adjacent,
                                                                          float minSimilarity,
                                                                          std::optional<float> searchFloor) const {
  std::vector<CandidateMatch> matches;
  if (normalizedWord.empty()) return matches;
  const bool oneAdjacent = !adjacent.empty() && !adjacent[0].empty();
  const bool twoAdjacent = adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty();
  const std::string glued2 = oneAdjacent ? normalizedWord + adjacent[0] : std::string();
  const std::string glued3 = twoAdjacent ? glued2 + adjacent[1] : std::string();
  const std::size_t glued2Length = text::graphemeCount(glued2);
  const std::size_t glued3Length = text::graphemeCount(glued3);
  auto accept = [&](const ctc::CustomVocabularyTerm& term, float similarity, std::int64_t span) {
    if (similarity >= termThreshold(term, minSimilarity)) matches.push_back({term, similarity, span});
  };

  if (useBKTree_ && bkTree_) {
    // The radius follows the more lenient of the two limits, otherwise the tree would never return
    // terms whose own minimum lies below the call's. With 0.75 for the call and a floor of 0.5, an
    // 8-character word searches within 4 edits rather than 2, before the cap. Hits are still held
    // to their own threshold by accept.
    const float factor = 1.0F - std::min(minSimilarity, searchFloor.value_or(minSimilarity));
    const std::string word = text::lowercased(normalizedWord);
    for (const auto& hit : bkTree_->search(word, searchRadius(factor, text::graphemeCount(word), 3, bkTreeMaxDistance_))) {
      accept(hit.term, stringSimilarity(word, hit.normalizedText), 1);
    }
    auto glued = [&](const std::string& text, std::size_t length, std::size_t floorLength, std::int64_t span) {
      const std::string lowered = text::lowercased(text);
      for (const auto& hit : bkTree_->search(lowered, searchRadius(factor, length, floorLength, bkTreeMaxDistance_))) {
        accept(hit.term,
               stringSimilarity(lowered, hit.normalizedText) *
                   concatenationPenalty(length, text::graphemeCount(hit.normalizedText)),
               span);
      }
    };
    if (oneAdjacent) glued(glued2, glued2Length, 3, 2);
    // Three glued words need at least 6 characters, so "a", "b" and "cd" are not tried as "abcd".
    // That minimum also makes a length floor pointless here.
    if (twoAdjacent && glued3Length >= 6) glued(glued3, glued3Length, 0, 3);
    std::string phrase = normalizedWord;
    // Spaced phrases grow from two words up to four, each with one more edit allowed by the cap
    // than single words get. Hits are not filtered by their word count, unlike in the linear scan,
    // where only terms of several words are compared with phrases.
    for (std::size_t n = 2; !adjacent.empty() && n <= std::min<std::size_t>(adjacent.size() + 1, 4); ++n) {
      phrase += ' ' + adjacent[n - 2];
      const std::string lowered = text::lowercased(phrase);
      const auto radius = searchRadius(factor, text::graphemeCount(lowered), 3, bkTreeMaxDistance_ + 1);
      for (const auto& hit : bkTree_->search(lowered, radius)) {
        accept(hit.term, stringSimilarity(lowered, hit.normalizedText), static_cast<std::int64_t>(n));
      }
    }
  } else {
    for (const ctc::CustomVocabularyTerm& term : vocabulary_.terms) {
      // The scan compares the term's canonical text only; its aliases play no part in this branch.
      const std::string normalizedTerm = normalizeForSimilarity(term.text);
      if (normalizedTerm.empty()) continue;
      const std::size_t termWords = text::splitDroppingEmpty(normalizedTerm, ' ').size();
      if (termWords == 1) {
        accept(term, stringSimilarity(normalizedWord, normalizedTerm), 1);
        const std::size_t termLength = text::graphemeCount(normalizedTerm);
        if (oneAdjacent) {
          accept(term, stringSimilarity(glued2, normalizedTerm) * concatenationPenalty(glued2Length, termLength), 2);
        }
        if (twoAdjacent && glued3Length >= 6) {
          accept(term, stringSimilarity(glued3, normalizedTerm) * concatenationPenalty(glued3Length, termLength), 3);
        }
      } else {
        std::string phrase = normalizedWord;
        for (std::size_t i = 1; i <= std::min<std::size_t>(adjacent.size(), 3); ++i) {
          phrase += ' ' + adjacent[i - 1];
          accept(term, stringSimilarity(phrase, normalizedTerm), static_cast<std::int64_t>(i + 1));
        }
      }
    }
  }
  // On equal similarity the longer span comes first, and the stable sort keeps full ties in the
  // order found. The order matters to the caller, which evaluates matches in sequence and stops at
  // the first qualifying one in a dry run.
  std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    return a.spanLength > b.spanLength;
  });
  return matches;
}

RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const ctc::LogProbRows& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
  // A dry run may come without log-probabilities because it returns before any comparison. It
  // never clears the flag, so the caller must set it to false beforehand.
  if (wordTimings.empty() || (!candidateFound && logProbs.empty())) return unchangedOutput(transcript);
  if (debugMode_) {
    logger_.debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
    logger_.debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()) +
                  ", Vocab: " + std::to_string(vocabulary_.terms.size()));
    logPassSettings(logger_, frameDuration, cbw, marginSeconds, minSimilarity);
    logger_.debug(std::string("Mode: ") + (useBKTree_ ? "BK-tree O(W × log V)" : "Linear scan O(W × V)"));
  }
  PassWords words = PassWords::from(wordTimings);
  // Takes the lowest minimum in use, so one lenient term widens the tree search for every word.
  // The other terms are still judged by their own thresholds.
  float searchFloor = minSimilarity;
  for (const auto& term : vocabulary_.terms) {
    if (term.minSimilarity) searchFloor = std::min(searchFloor, *term.minSimilarity);
  }
  std::vector<PendingReplacement> pending;
  for (std::size_t i = 0; i < wordTimings.size(); ++i) {
    const std::string& word = words.normalized[i];
    if (word.empty()) continue;
    std::vector<std::string> adjacent;
    // Stops at the first word that normalises to nothing instead of skipping it, because a span is
    // a start index plus a length: a gap would make the matched text and the covered words
    // disagree.
    for (std::size_t k = i + 1; k < wordTimings.size() && k <= i + 3 && !words.normalized[k].empty(); ++k) {
      adjacent.push_back(words.normalized[k]);
    }
    const std::vector<CandidateMatch> candidates = findCandidateTermsForWord(word, adjacent, minSimilarity, searchFloor);
    if (!candidates.empty() && debugMode_) {
      std::string list;
      for (std::size_t k = 0; k < std::min<std::size_t>(candidates.size(), 5); ++k) {
        list += (k ? ", " : "") + candidates[k].term.text + "(sim=" + fixedDecimals(candidates[k].similarity, 2) +
                ", span=" + std::to_string(candidates[k].spanLength) + ")";
      }
      logger_.debug("  '" + wordTimings[i].word + "' -> " + std::to_string(candidates.size()) + " candidates: " + list);
    }
    for (const CandidateMatch& match : candidates) {
      const ctc::CustomVocabularyTerm& term = match.term;
      // The length limit counts the characters of the term as written, before normalisation.
      if (static_cast<std::int64_t>(text::graphemeCount(term.text)) < vocabulary_.minTermLength) continue;
      const std::vector<std::int64_t>* tokens = termTokens(term);
      if (!tokens) continue;
      const auto span = static_cast<std::size_t>(match.spanLength);
      if (i + span > wordTimings.size()) continue;
      const std::string originalPhrase = words.writtenPhrase(i, span);
      const std::string normalizedPhrase = words.normalizedPhrase(i, span);
      // The span already reads as the term once normalised, so there is nothing to compare;
      // differences that normalisation removes stay as they are in the transcript.
      if (normalizedPhrase == normalizeForSimilarity(term.text)) continue;
      // A phrase that exactly spells a form of another term is left alone: with both "Marten" and
      // "Martin" in the vocabulary, a correct "martin" is not pulled towards "Marten". If the
      // phrase is among this term's own forms, such as an alias, the candidate goes on.
      if (vocabularyNormalizedSet_.contains(normalizedPhrase)) {
        const auto forms = buildNormalizedForms(term);
        if (std::none_of(forms.begin(), forms.end(), [&](const NormalizedForm& f) { return f.normalized == normalizedPhrase; })) {
          if (debugMode_) {
            logger_.debug("  Skipping '" + term.text + "': phrase '" + originalPhrase + "' matches another vocab term");
          }
          continue;
        }
      }
      // The search accepted the match on the plain threshold, and these rules can only be applied
      // now that the span is known. For example, a two-word match at 0.8 with a limit of 0.5
      // passes the 0.55 floor, but fails once a stopword in the span raises the threshold to 0.85.
      float threshold = multiWordThresholdFloor(termThreshold(term, minSimilarity), match.spanLength);
      if (span == 1) {
        threshold = checkLengthRatioRules(word, term.text, match.similarity, threshold);
        if (checkStopwordRules(word, term.text)) continue;
      } else {
        threshold = checkStopwordRules(words.normalizedSpan(i, span), threshold);
      }
      if (match.similarity < threshold) continue;
      CTCMatchCandidate candidate = words.candidate(CandidateOrigin::wordCentric, i, span, term, *tokens,
                                                    match.similarity, std::nullopt, wordTimings);
      candidate.originalPhrase = originalPhrase;
      // Placed after all the text filters and before scoring, so a true flag means some span would
      // reach the comparison, not that a term would win it.
      if (candidateFound) {
        *candidateFound = true;
        return unchangedOutput(transcript);
      }
      // The words are not modified inside this loop, so every candidate is judged against the
      // original transcript and overlapping spans can all become pending. Choosing between them is
      // left to finalizeReplacements.
      evaluateAndCollect(*this, candidate, logProbs, frameDuration, cbw, marginSeconds, pending, candidateEvidence);
    }
  }
  // Starts empty because no word has been claimed before arbitration in this pass.
  std::unordered_set<std::int64_t> replaced;
  std::vector<RescoringResult> replacements;
  return finalizeReplacements(pending, words.modified, replaced, replacements, candidateEvidence);
}

}  // namespace vocastrand::asr::vocabulary
