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
    const LogProbRows& logProbs, double frameDuration, std::int64_t frames, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
  std::vector<KeywordDetection> detections;
  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    if (static_cast<std::int64_t>(text::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
    const TokenIds* tokens = term.ctcTokenIds ? &*term.ctcTokenIds : term.tokenIds ? &*term.tokenIds : nullptr;
    if (tokens == nullptr || tokens->empty()) continue;
    const auto n = static_cast<std::int64_t>(tokens->size());
    const float threshold =
        minScore ? *minScore - Constants::thresholdRelaxationPerToken *
                                   static_cast<float>(std::max<std::int64_t>(0, n - Constants::baselineTokenCountForThreshold))
                 : Constants::defaultMinSpotterScore;
    for (const auto& hit : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_)) {
      detections.push_back({term, hit.score, frames, hit.startFrame, hit.endFrame,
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
  const CtcLogProbResult inferred = static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples
                                        ? inference_.computeLogProbsChunked(audioSamples, stop)
                                        : inference_.computeWithStagedModels(audioSamples);
  if (inferred.logProbs.empty()) return {};
  SpotKeywordsResult result;
  result.detections =
      spotTerms(inferred.logProbs, inferred.frameDuration, inferred.totalFrames, vocabulary, minScore);
  result.logProbs = inferred.logProbs;
  result.frameDuration = inferred.frameDuration;
  result.totalFrames = inferred.totalFrames;
  return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const LogProbRows& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
  if (logProbs.empty()) return {};
  const auto frames = static_cast<std::int64_t>(logProbs.size());
  return {spotTerms(logProbs, frameDuration, frames, vocabulary, minScore), logProbs, frameDuration, frames};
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
