// The rescorer's public rescoring operations and the term-centric pass: every term is looked for in
// every transcript window of its multi-word forms and at every word (alone or glued to the next one
// or two) for its single-word forms; spans that resemble it go to the constrained-CTC comparison.
// Each term's forms and each window's text are prepared once per call; comparisons reuse one
// edit-distance scratch.
#include <algorithm>
#include <array>

#include "speech/asr/vocabulary/rescorer/RescorerPassSupport.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/text/Graphemes.hpp"

namespace vocastrand::asr::vocabulary {

namespace {

// Inclusive, so ten terms still get the rescue. Both the early answer of hasCTCRescoringCandidates
// and the end of the term-centric pass use it; they must agree, or a dry run could report no
// candidates where the rescue would have looked for some.
constexpr std::int64_t spotterRescueMaxTerms = 10;
// One edit in a form of twelve characters gives about 0.92 and counts as close; one edit in eight
// gives 0.875 and does not.
constexpr float separateWordSimilarity = 0.9F;  // a neighbour this close to a form stays a word of its own

// The pointer refers to an element of the term's vector of forms, which must outlive this record
// and must not be resized meanwhile.
struct PreparedForm {
  const NormalizedForm* form;
  SimilarityText text;
};

// The best form by similarity: the first with the highest value; 0 never selects one.
struct BestForm {
  float similarity = 0;
  const NormalizedForm* form = nullptr;
};

// Similarities below `floor` may come back as any value below it: every threshold a candidate must
// pass is at least the floor, so such a form can never qualify one.
BestForm bestOf(const SimilarityText& text, const std::vector<PreparedForm>& forms, SimilarityScratch& scratch,
                float floor) {
  BestForm best;
  for (const PreparedForm& prepared : forms) {
    // The floor stays fixed over the loop instead of rising with the best value found.
    const float similarity = scratch.similarityAtLeast(text, prepared.text, floor);
    if (similarity > best.similarity) best = {similarity, prepared.form};
  }
  return best;
}

std::optional<std::string> aliasOf(const BestForm& best) {
  // The form is null when nothing scored above 0.
  return best.form ? best.form->matchedAlias : std::nullopt;
}

// Texts of the transcript prepared on first use and kept for the rest of the call.
class PreparedTranscript {
 public:
  // Every slot vector gets its full size here and never grows, so the references handed out below
  // stay valid while further texts are prepared. The words are held by reference: they must
  // outlive this object, and their normalised texts must not change once a slot has been filled.
  explicit PreparedTranscript(const PassWords& words) : words_(words), single_(words.normalized.size()),
                                                        glued2_(words.normalized.size()), glued3_(words.normalized.size()) {
    for (std::size_t n = 0; n < windows_.size(); ++n) windows_[n].resize(words.normalized.size());
  }
  const SimilarityText& word(std::size_t j) { return lazily(single_[j], [&] { return words_.normalized[j]; }); }
  // Joined without a space, so "dash" and "board" give "dashboard". The caller makes sure that
  // word j + 1 exists; glued3 needs j + 2 as well.
  const SimilarityText& glued2(std::size_t j) {
    return lazily(glued2_[j], [&] { return words_.normalized[j] + words_.normalized[j + 1]; });
  }
  const SimilarityText& glued3(std::size_t j) {
    return lazily(glued3_[j], [&] { return words_.normalized[j] + words_.normalized[j + 1] + words_.normalized[j + 2]; });
  }
  // The normalised text of the written window s … s + n − 1 (n from 2 to 4).
  const SimilarityText& window(std::size_t n, std::size_t s) {
    // Sizes 2, 3 and 4 map to array entries 0, 1 and 2, with no check on n.
    return lazily(windows_[n - 2][s], [&] { return normalizeForSimilarity(words_.writtenPhrase(s, n)); });
  }

 private:
  template <class Make>
  static const SimilarityText& lazily(std::optional<SimilarityText>& slot, Make make) {
    // The text is built only for an empty slot. SimilarityText keeps its own strings, so the
    // temporary returned by make may go away afterwards.
    if (!slot) slot.emplace(make());
    return *slot;
  }
  const PassWords& words_;
  std::vector<std::optional<SimilarityText>> single_, glued2_, glued3_;
  std::array<std::vector<std::optional<SimilarityText>>, 3> windows_;
};

}  // namespace

RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                  const std::vector<TokenTiming>& tokenTimings,
                                                  const ctc::LogProbRows& logProbs, double frameDuration, float cbw,
                                                  double marginSeconds, float minSimilarity) const {
  return rescoreWithSelectedPass(transcript, buildWordTimings(tokenTimings), logProbs, frameDuration, cbw, marginSeconds,
                                 minSimilarity);
}

RescoreOutput VocabularyRescorer::rescoreWithSelectedPass(const std::string& transcript,
                                                          const std::vector<WordTiming>& wordTimings,
                                                          const ctc::LogProbRows& logProbs, double frameDuration,
                                                          float cbw, double marginSeconds, float minSimilarity,
                                                          CandidateEvidenceCollector* candidateEvidence,
                                                          bool* candidateFound) const {
  // Both passes share one signature, so a member pointer can choose between them. A null evidence
  // collector records nothing, and a null candidateFound means a real run, not a dry one.
  const auto pass = useBKTree_ ? &VocabularyRescorer::rescoreWithConstrainedCTCWordCentric
                               : &VocabularyRescorer::rescoreWithConstrainedCTCTermCentric;
  return (this->*pass)(transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                       candidateEvidence, candidateFound);
}

// Runs an ordinary pass for its side effect on the collector and ignores the rescored output.
CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const ctc::LogProbRows& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
  CandidateEvidenceCollector collector;
  collector.baseText = transcript;
  for (const WordTiming& word : words) collector.baseWords.push_back(word.word);
  // The base words and their ranges are in place before the pass starts, since the pass receives
  // the same collector and adds its candidates to it. The ranges themselves are not part of the
  // returned output.
  collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
  rescoreWithSelectedPass(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, &collector);
  return {std::move(collector.baseText), std::move(collector.baseWords), std::move(collector.candidates)};
}

bool VocabularyRescorer::hasCTCRescoringCandidates(const std::string& transcript,
                                                   const std::vector<TokenTiming>& tokenTimings,
                                                   float minSimilarity) const {
  if (vocabulary_.terms.empty() || tokenTimings.empty()) return false;
  // The rescue finds its candidates in the log-probabilities, which this method does not have, so
  // the transcript alone cannot rule them out. When the term-centric pass would run the rescue,
  // the only cautious answer is yes.
  if (config_.spotterRescueEnabled && static_cast<std::int64_t>(vocabulary_.terms.size()) <= spotterRescueMaxTerms &&
      !useBKTree_) {
    return true;
  }
  bool found = false;
  // A dry run over the text. In the term-centric pass the empty log-probabilities and the zeros
  // are never used for a comparison, because the first candidate ends the search before one is
  // made.
  rescoreWithSelectedPass(transcript, buildWordTimings(tokenTimings), {}, 0, 0, 0, minSimilarity, nullptr, &found);
  return found;
}

// With candidateFound set this is a dry run: it sets the flag at the first candidate that passes
// the text thresholds and returns the transcript unchanged. Otherwise candidates of all terms are
// compared and queued, and finalizeReplacements receives the whole queue at once.
RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const ctc::LogProbRows& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
  // Missing log-probabilities end a real run, but not a dry run, which does not need them.
  if (wordTimings.empty() || (!candidateFound && logProbs.empty())) return unchangedOutput(transcript);
  if (debugMode_) {
    logger_.debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
    logger_.debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()));
    logPassSettings(logger_, frameDuration, cbw, marginSeconds, minSimilarity);
  }
  PassWords words = PassWords::from(wordTimings);
  PreparedTranscript prepared(words);
  SimilarityScratch scratch;
  std::vector<PendingReplacement> pending;
  const std::size_t wordCount = wordTimings.size();
  std::vector<bool> wordInVocabulary(wordCount);
  // Looked up once per word here, because the answer is the same for every term in the loop below.
  for (std::size_t j = 0; j < wordCount; ++j) wordInVocabulary[j] = vocabularyNormalizedSet_.contains(words.normalized[j]);
  // A found candidate ends a dry run; otherwise it is compared and queued when it should replace.
  auto handle = [&](CTCMatchCandidate candidate) {
    // The return value tells the loops whether to stop; only a dry run ever stops them.
    if (candidateFound) {
      *candidateFound = true;
      return true;
    }
    evaluateAndCollect(*this, std::move(candidate), logProbs, frameDuration, cbw, marginSeconds, pending,
                       candidateEvidence);
    return false;
  };

  for (const ctc::CustomVocabularyTerm& term : vocabulary_.terms) {
    const auto termLength = static_cast<std::int64_t>(text::graphemeCount(term.text));
    if (termLength < vocabulary_.minTermLength) {
      if (debugMode_) {
        logger_.debug("  Skipping '" + term.text + "': too short (" + std::to_string(termLength) + " < " +
                      std::to_string(vocabulary_.minTermLength) + " chars)");
      }
      continue;
    }
    const std::vector<std::int64_t>* tokens = termTokens(term);
    if (!tokens) continue;
    const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
    if (forms.empty()) continue;
    const std::string termText = normalizeForSimilarity(term.text);
    auto isOwnForm = [&](const std::string& text) {
      return std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& f) { return f.normalized == text; });
    };
    // Forms with several words are compared with windows of words, one-word forms with single or
    // glued words. A term can have both kinds, for instance through an alias, and then goes
    // through both searches.
    std::vector<PreparedForm> multiForms, singleForms;
    std::int64_t fewestWords = 0, mostWords = 0;
    for (const NormalizedForm& form : forms) {
      if (form.wordCount > 1) {
        multiForms.push_back({&form, SimilarityText(form.normalized)});
        fewestWords = fewestWords == 0 ? form.wordCount : std::min(fewestWords, form.wordCount);
        mostWords = std::max(mostWords, form.wordCount);
      } else if (form.wordCount == 1) {
        singleForms.push_back({&form, SimilarityText(form.normalized)});
      }
    }
    // Here the term's own minimum replaces the caller's and may lower it, unlike in the spotter
    // rescue, where it can only raise the floor.
    const float baseThreshold = term.minSimilarity.value_or(minSimilarity);

    // Multi-word windows.
    if (!multiForms.empty()) {
      const std::int64_t lower = std::max<std::int64_t>(fewestWords, 2);
      // One word more than the longest form is tried, so two-word forms are compared with windows
      // of 2 and 3 words. The cap of 4 matches the three window sizes PreparedTranscript has room
      // for; raising it means enlarging that array too.
      const std::int64_t upper = std::min<std::int64_t>(mostWords + 1, 4);
      for (std::int64_t n = lower; n <= upper && n <= static_cast<std::int64_t>(wordCount); ++n) {
        const auto span = static_cast<std::size_t>(n);
        // Adding the span instead of subtracting it from the count keeps the unsigned arithmetic
        // from wrapping.
        for (std::size_t s = 0; s + span <= wordCount; ++s) {
          const SimilarityText& p = prepared.window(span, s);
          if (p.lowercased().empty()) continue;
          const BestForm best = bestOf(p, multiForms, scratch, baseThreshold);
          // The window already reads as the term, so there is nothing to replace.
          if (p.lowercased() == termText) continue;
          // Text belonging to another entry is left alone, but an alias of this term goes on. It
          // scores 1 against its own form and can be turned into the term, which the spotter
          // rescue refuses to do.
          if (vocabularyNormalizedSet_.contains(p.lowercased()) && !isOwnForm(p.lowercased())) {
            if (debugMode_) {
              logger_.debug("  [MULTI] Skipping '" + termText + "': phrase '" + words.writtenPhrase(s, span) +
                            "' matches another vocab term");
            }
            continue;
          }
          // The floor is asked for a span of 2 whatever the window size, so windows of two, three
          // and four words face the same threshold.
          if (best.similarity < multiWordThresholdFloor(baseThreshold, 2)) continue;
          if (handle(words.candidate(CandidateOrigin::termCentricMultiWord, s, span, term, *tokens, best.similarity,
                                     aliasOf(best), wordTimings))) {
            return unchangedOutput(transcript);
          }
        }
      }
    }

    // Single-word positions.
    if (!singleForms.empty()) {
      // Whether a word is within 0.9 of one of the term's forms, found once per word.
      std::vector<std::optional<bool>> closeToForm(wordCount);
      for (std::size_t j = 0; j < wordCount; ++j) {
        const std::string& w = words.normalized[j];
        // A word that normalises to nothing, such as lone punctuation, cannot start a match.
        if (w.empty() || w == termText) continue;
        if (wordInVocabulary[j] && !isOwnForm(w)) {
          if (debugMode_) {
            logger_.debug("  Skipping '" + termText + "': word '" + wordTimings[j].word + "' matches another vocab term");
          }
          continue;
        }
        BestForm best = bestOf(prepared.word(j), singleForms, scratch, baseThreshold);
        std::size_t span = 1;
        auto closeToAForm = [&](std::size_t k) {
          // Remembered for this term only, since the answer depends on its forms. A neighbour is
          // asked about again as the loop moves on, and the stored answer saves repeating the
          // comparisons.
          if (!closeToForm[k]) {
            closeToForm[k] = std::any_of(singleForms.begin(), singleForms.end(), [&](const PreparedForm& f) {
              return scratch.similarityAtLeast(prepared.word(k), f.text, separateWordSimilarity) >= separateWordSimilarity;
            });
          }
          return *closeToForm[k];
        };
        auto tryGlued = [&](const SimilarityText& glued, std::size_t gluedSpan) {
          const BestForm candidate = bestOf(glued, singleForms, scratch, baseThreshold);
          // A longer span must be strictly better, so ties go to fewer words. For the form
          // "dashboard", "dash" alone scores 1 − 5/9, about 0.44, while "dash" glued to "bord"
          // scores 1 − 1/9, about 0.89, and takes over. Values below the floor may be inexact, but
          // a span chosen from them cannot pass the threshold later.
          if (candidate.similarity > best.similarity) {
            best = candidate;
            span = gluedSpan;
          }
        };
        // An empty neighbour rules out both gluings, since the three-word one is nested in this
        // check.
        if (j + 1 < wordCount && !words.normalized[j + 1].empty()) {
          // A neighbour already close to a form gets its own turn as word j; gluing it here would
          // let the replacement swallow the current word too. Term length limits the gluing: under
          // 4 characters there is none, from 4 to 7 two words may join, from 8 three may.
          if (termLength >= 4 && !closeToAForm(j + 1)) tryGlued(prepared.glued2(j), 2);
          if (j + 2 < wordCount && !words.normalized[j + 2].empty() && termLength >= 8 && !closeToAForm(j + 1) &&
              !closeToAForm(j + 2)) {
            tryGlued(prepared.glued3(j), 3);
          }
        }
        // Computed only now, because it depends on the span that won above.
        float threshold = multiWordThresholdFloor(baseThreshold, static_cast<std::int64_t>(span));
        if (span == 1) {
          // The length rules take the threshold and return the one to use from here on, so they
          // must run before the final comparison.
          threshold = checkLengthRatioRules(w, term.text, best.similarity, threshold);
          // This overload answers yes or no and rejects the word outright; the one used for glued
          // spans returns a threshold instead.
          if (checkStopwordRules(w, term.text)) continue;
        } else {
          threshold = checkStopwordRules(words.normalizedSpan(j, span), threshold);
        }
        if (best.similarity < threshold) continue;
        if (handle(words.candidate(CandidateOrigin::termCentricSingleWord, j, span, term, *tokens, best.similarity,
                                   aliasOf(best), wordTimings))) {
          return unchangedOutput(transcript);
        }
      }
    }
  }
  // A dry run that gets here found nothing and leaves the flag untouched, so the caller must have
  // set it to false beforehand. Returning now also keeps the rescue from running on a dry run's
  // empty log-probabilities.
  if (candidateFound) return unchangedOutput(transcript);

  if (config_.spotterRescueEnabled && static_cast<std::int64_t>(vocabulary_.terms.size()) <= spotterRescueMaxTerms) {
    // Runs after the string search and adds to the same queue, so candidates of both origins are
    // settled together by finalizeReplacements.
    collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds, vocabularyNormalizedSet_,
                                     pending, candidateEvidence);
  }
  std::unordered_set<std::int64_t> replaced;
  std::vector<RescoringResult> replacements;
  return finalizeReplacements(pending, words.modified, replaced, replacements, candidateEvidence);
}

}  // namespace vocastrand::asr::vocabulary
