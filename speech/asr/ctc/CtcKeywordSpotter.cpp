/*
 * Scores vocabulary terms against rows of CTC log-probabilities and reports where each one was
 * heard. Audio goes through the inference first, while ready-made rows skip it; both routes end in
 * spotTerms, which advances all terms together frame by frame and lets one peak picker per term
 * choose the hits. ctcWordSpotConstrained is separate: it aligns a single token sequence inside a
 * frame window and returns its best end.
 */
#include "speech/asr/ctc/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <limits>

#include "speech/asr/ctc/ContextBiasingConstants.hpp"
#include "speech/asr/ctc/CtcDPAlgorithm.hpp"
#include "speech/text/Graphemes.hpp"

namespace vocastrand::asr::ctc {

namespace Constants = ContextBiasingConstants;

// The temperature and bias kept here only serve the accessors; the inference applies its own
// copies, so both must come from the same constants.
CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : logger_("CtcKeywordSpotter"),
      blankId_(blankId),
      temperature_(Constants::ctcTemperature),
      blankBias_(Constants::blankBias),
      inference_(std::move(models), blankId, Constants::ctcTemperature, Constants::blankBias) {}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spotTerms(
    const LogProbRows& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
  const auto frames = static_cast<std::int64_t>(logProbs.size());
  std::vector<KeywordDetection> detections;
  if (frames == 0) return detections;
  // Every usable term, with the threshold its length earns.
  std::vector<const CustomVocabularyTerm*> terms;
  // The three lists stay parallel: index k means the same term in each, and later in the scores
  // too. The pointers refer into the caller's vocabulary, which has to stay unchanged during the
  // pass.
  std::vector<const TokenIds*> keywords;
  std::vector<CtcDPAlgorithm::PeakPicker> peaks;
  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    if (static_cast<std::int64_t>(text::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
    // The CTC ids take precedence whenever they are present. If they are present but empty, the
    // term is skipped rather than falling back to tokenIds.
    const TokenIds* tokens = term.ctcTokenIds ? &*term.ctcTokenIds : term.tokenIds ? &*term.tokenIds : nullptr;
    if (tokens == nullptr || tokens->empty()) continue;
    const auto n = static_cast<std::int64_t>(tokens->size());
    // Longer terms get a looser limit: a minScore of -10 with 5 tokens gives -10 - 1 * (5 - 3) =
    // -12. Terms of up to 3 tokens keep minScore itself.
    const float threshold =
        minScore ? *minScore - Constants::thresholdRelaxationPerToken *
                                   static_cast<float>(std::max<std::int64_t>(0, n - Constants::baselineTokenCountForThreshold))
                 : Constants::defaultMinSpotterScore;
    terms.push_back(&term);
    keywords.push_back(tokens);
    peaks.emplace_back(*tokens, threshold, true);
  }
  // All terms in one pass over the frames: each row is read once, for every term. (Asking for the
  // rows ahead of use measured no faster: they lie one after another, which the hardware follows.)
  CtcDPAlgorithm::KeywordPass pass(keywords, blankId_);
  std::vector<float> divisors;
  for (const auto& peak : peaks) divisors.push_back(peak.divisor());
  std::vector<float> normalised(peaks.size());
  for (std::size_t t = 0; t < logProbs.size(); ++t) {
    // The row has to be consumed before the scores are read, because those describe the alignments
    // ending at this frame.
    pass.step(logProbs[t]);
    // Most entries only move a term's last scores along: those take the quiet path, the others
    // are read whole.
    pass.terminalScores(normalised.data());
    for (std::size_t k = 0; k < peaks.size(); ++k) normalised[k] /= divisors[k];
    // Pickers count frames consumed, not row indexes, so row 0 is pushed as 1.
    const auto count = static_cast<std::int64_t>(t + 1);
    for (std::size_t k = 0; k < peaks.size(); ++k) {
      if (!peaks[k].pushIfQuiet(count, normalised[k])) peaks[k].push(count, pass.terminal(k));
    }
  }
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    for (const auto& hit : peaks[k].finish()) {
      detections.push_back({*terms[k], hit.score, frames, hit.startFrame, hit.endFrame,
                            frameDuration * static_cast<double>(hit.startFrame),
                            frameDuration * static_cast<double>(hit.endFrame)});
    }
  }
  return detections;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& audioSamples, const CustomVocabularyContext& vocabulary, std::optional<float> minScore,
    std::stop_token stop) const {
  if (audioSamples.empty()) return {};
  // Exactly 240000 samples still fit one window; one more needs chunking, as the single-window
  // call would ignore the excess. Only the chunked route looks at the stop token.
  CtcLogProbResult inferred = static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples
                                        ? inference_.computeLogProbsChunked(audioSamples, stop)
                                        : inference_.computeWithStagedModels(audioSamples);
  if (inferred.logProbs.empty()) return {};
  SpotKeywordsResult result;
  // Spotting reads the rows, so it must come before they are moved into the result.
  result.detections = spotTerms(inferred.logProbs, inferred.frameDuration, vocabulary, minScore);
  result.logProbs = std::move(inferred.logProbs);
  result.frameDuration = inferred.frameDuration;
  result.totalFrames = inferred.totalFrames;
  return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    LogProbRows logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
  if (logProbs.empty()) return {};
  SpotKeywordsResult result;
  result.detections = spotTerms(logProbs, frameDuration, vocabulary, minScore);
  result.frameDuration = frameDuration;
  result.totalFrames = static_cast<std::int64_t>(logProbs.size());
  result.logProbs = std::move(logProbs);
  return result;
}

CtcKeywordSpotter::ConstrainedResult CtcKeywordSpotter::ctcWordSpotConstrained(const LogProbRows& logProbs,
                                                                               const TokenIds& keywordTokens,
                                                                               std::int64_t searchStartFrame,
                                                                               std::int64_t searchEndFrame) const {
  constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
  const std::int64_t start = std::max<std::int64_t>(0, searchStartFrame);
  const std::int64_t end = std::min<std::int64_t>(searchEndFrame, static_cast<std::int64_t>(logProbs.size()));
  const auto n = static_cast<std::int64_t>(keywordTokens.size());
  if (n == 0 || end <= start || end - start < n) return {negativeInfinity, start, start};
  // The window is a copy, so every frame found below is relative to its first row and start is
  // added back on return.
  const LogProbRows window(logProbs.begin() + start, logProbs.begin() + end);
  const auto terminal = CtcDPAlgorithm::terminalStates(window, keywordTokens, blankId_);
  std::int64_t best = 0;
  float bestScore = impossibleScore;
  // Here t counts the window's frames consumed, and fewer than n cannot hold n tokens. For rows
  // 100 to 110 and 3 tokens, t runs from 3 to 10. Among equal scores the earliest end wins.
  for (std::int64_t t = n; t <= end - start; ++t) {
    if (terminal.scores[t] > bestScore) {
      bestScore = terminal.scores[t];
      best = t;
    }
  }
  const std::int64_t nonWildcards = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
  // Wildcards do not dilute the average: a total of -6 over three tokens, one of them a wildcard,
  // gives -3. A sequence of wildcards alone keeps its total.
  const float score = nonWildcards >= 1 ? terminal.scores[best] / static_cast<float>(nonWildcards) : terminal.scores[best];
  return {score, start + terminal.starts[best], start + terminal.ends[best]};
}

}  // namespace vocastrand::asr::ctc
