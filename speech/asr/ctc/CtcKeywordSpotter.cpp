#include "speech/asr/ctc/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <limits>

#include "speech/asr/ctc/ContextBiasingConstants.hpp"
#include "speech/asr/ctc/CtcDPAlgorithm.hpp"
#include "speech/text/Graphemes.hpp"

namespace vocastrand::asr::ctc {

namespace Constants = ContextBiasingConstants;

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
  std::vector<const TokenIds*> keywords;
  std::vector<CtcDPAlgorithm::PeakPicker> peaks;
  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    if (static_cast<std::int64_t>(text::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
    const TokenIds* tokens = term.ctcTokenIds ? &*term.ctcTokenIds : term.tokenIds ? &*term.tokenIds : nullptr;
    if (tokens == nullptr || tokens->empty()) continue;
    const auto n = static_cast<std::int64_t>(tokens->size());
    const float threshold =
        minScore ? *minScore - Constants::thresholdRelaxationPerToken *
                                   static_cast<float>(std::max<std::int64_t>(0, n - Constants::baselineTokenCountForThreshold))
                 : Constants::defaultMinSpotterScore;
    terms.push_back(&term);
    keywords.push_back(tokens);
    peaks.emplace_back(*tokens, threshold, true);
  }
  // All terms in one pass over the frames: each row is read once, for every term, and the row a few
  // frames ahead is asked for meanwhile (rows are separate blocks, which the hardware does not
  // fetch ahead by itself).
  constexpr std::size_t ahead = 3;
  CtcDPAlgorithm::KeywordPass pass(keywords, blankId_);
  for (std::size_t t = 0; t < logProbs.size(); ++t) {
    if (t + ahead < logProbs.size()) {
      const auto* bytes = reinterpret_cast<const char*>(logProbs[t + ahead].data());
      const std::size_t size = logProbs[t + ahead].size() * sizeof(float);
      for (std::size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(bytes + offset);
    }
    pass.step(logProbs[t]);
    for (std::size_t k = 0; k < peaks.size(); ++k) peaks[k].push(static_cast<std::int64_t>(t + 1), pass.terminal(k));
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
  CtcLogProbResult inferred = static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples
                                        ? inference_.computeLogProbsChunked(audioSamples, stop)
                                        : inference_.computeWithStagedModels(audioSamples);
  if (inferred.logProbs.empty()) return {};
  SpotKeywordsResult result;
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
  const LogProbRows window(logProbs.begin() + start, logProbs.begin() + end);
  const auto terminal = CtcDPAlgorithm::terminalStates(window, keywordTokens, blankId_);
  std::int64_t best = 0;
  float bestScore = impossibleScore;
  for (std::int64_t t = n; t <= end - start; ++t) {
    if (terminal.scores[t] > bestScore) {
      bestScore = terminal.scores[t];
      best = t;
    }
  }
  const std::int64_t nonWildcards = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
  const float score = nonWildcards >= 1 ? terminal.scores[best] / static_cast<float>(nonWildcards) : terminal.scores[best];
  return {score, start + terminal.starts[best], start + terminal.ends[best]};
}

}  // namespace vocastrand::asr::ctc
