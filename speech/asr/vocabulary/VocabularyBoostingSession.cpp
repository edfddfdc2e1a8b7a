/*
 * Prepares a vocabulary for CTC rescoring once, then applies it to transcripts. The constructor
 * fills in missing token ids, drops terms that have none, and hands the cleaned vocabulary to the
 * spotter-backed rescorer. Each rescore call runs the spotter over the audio, passes its log
 * probabilities with the word timings to the rescorer, and attaches the detected terms. The
 * candidate check uses the same similarity threshold as the rescoring itself, so the two must keep
 * sharing effectiveMinSimilarity.
 */
#include "speech/asr/vocabulary/VocabularyBoostingSession.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::vocabulary {

namespace {

constexpr double rescoreMarginSeconds = 0.5;

// An id list that is present but empty counts as missing, so such a term is tokenized again.
bool hasCtcTokens(const ctc::CustomVocabularyTerm& term) { return term.ctcTokenIds && !term.ctcTokenIds->empty(); }

}  // namespace

VocabularyBoostingSession::VocabularyBoostingSession(ctc::CustomVocabularyContext vocabulary, ctc::CtcModels ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config)
    : logger_("VocabBoosting") {
  // Taken before ctcModels is moved into the spotter; the rescorer needs this folder as well.
  const std::filesystem::path ctcFolder = ctc::CtcModels::defaultCacheDirectory(ctcModels.variant);
  // The tokenizer is loaded only if some term lacks ids, so a fully tokenized or empty vocabulary
  // works without tokenizer.json.
  if (!std::all_of(vocabulary.terms.begin(), vocabulary.terms.end(), hasCtcTokens)) {
    const CtcTokenizer tokenizer = CtcTokenizer::load(ctcFolder);
    std::vector<ctc::CustomVocabularyTerm> kept;
    std::vector<std::string> dropped;
    std::size_t tokenized = 0;
    for (ctc::CustomVocabularyTerm& term : vocabulary.terms) {
      // Ids supplied by the caller are kept as they are, and the order of the surviving terms does
      // not change.
      if (hasCtcTokens(term)) {
        kept.push_back(std::move(term));
        continue;
      }
      std::vector<std::int64_t> ids = tokenizer.encode(term.text);
      if (ids.empty()) {
        dropped.push_back(term.text);
        continue;
      }
      term.ctcTokenIds = std::move(ids);
      kept.push_back(std::move(term));
      ++tokenized;
    }
    vocabulary.terms = std::move(kept);
    logger_.info("Tokenized " + std::to_string(tokenized) + " vocabulary term(s) with the CTC tokenizer");
    for (const std::string& text : dropped) {
      logger_.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    }
  }
  if (vocabulary.terms.empty()) {
    logger_.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
  }
  vocabulary_ = std::move(vocabulary);
  // The vocabulary size must be read before the move below. With 1024 entries, ids 0 to 1023 are
  // tokens and the blank is 1024.
  const auto blankId = static_cast<std::int64_t>(ctcModels.vocabulary.size());
  spotter_ = std::make_shared<const ctc::CtcKeywordSpotter>(std::move(ctcModels), blankId);
  // Sized by the terms left after dropping, so unusable terms do not influence the thresholds.
  vocabSizeConfig_ = ctc::ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()));
  rescorer_ = std::make_shared<const VocabularyRescorer>(VocabularyRescorer::create(
      spotter_, vocabulary_, config.value_or(VocabularyRescorer::Config::defaultConfig()), ctcFolder));
}

VocabularyRescorer::Config VocabularyBoostingSession::itnDefaultConfig() {
  // The environment-backed values are read once per process by Config::defaultConfig's readers.
  VocabularyRescorer::Config config = VocabularyRescorer::Config::defaultConfig();
  config.useAdaptiveThresholds = true;
  config.referenceTokenCount = 3;
  config.spotterRescueMinSimilarity = 0.3F;
  config.spotterRescueMultiWordMinSimilarity = 0.5F;
  return config;
}

// The vocabulary's own minimum can raise the bar but not lower it: 0.5 by size and 0.6 from the
// vocabulary give 0.6.
float VocabularyBoostingSession::effectiveMinSimilarity() const noexcept {
  return std::max(vocabSizeConfig_.minSimilarity, vocabulary_.minSimilarity);
}

std::optional<RescoreOutput> VocabularyBoostingSession::rescore(const std::string& text,
                                                                const std::vector<TokenTiming>& tokenTimings,
                                                                const std::vector<float>& audioSamples) const {
  if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
  ctc::CtcKeywordSpotter::SpotKeywordsResult spotted;
  // A failed spotting run costs only the correction: the caller gets nothing and can keep its
  // transcript.
  try {
    spotted = spotter_->spotKeywordsWithLogProbs(audioSamples, vocabulary_);
  } catch (const std::exception& error) {
    logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
    return std::nullopt;
  }
  if (spotted.logProbs.empty()) {
    logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
    return std::nullopt;
  }
  const std::vector<RescorerWordTiming> words = VocabularyRescorer::buildWordTimings(tokenTimings);
  // The frame duration must come from the same spotting run as the log probabilities, since it
  // converts word times into rows of them.
  RescoreOutput output = rescorer_->rescoreWithSelectedPass(text, words, spotted.logProbs, spotted.frameDuration,
                                                            vocabSizeConfig_.cbw, rescoreMarginSeconds,
                                                            effectiveMinSimilarity());
  std::vector<std::string> detected = detectedTermTexts(std::move(spotted.detections));
  if (output.wasModified) {
    logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
    for (const RescoringResult& replacement : output.replacements) {
      if (!replacement.shouldReplace) continue;
      logger_.debug("  '" + replacement.originalWord + "' → '" + replacement.replacementWord.value_or("") + "'");
    }
    output.detectedTerms = std::move(detected);
    return output;
  }
  // Nothing was replaced, so the input text goes back unchanged, but the detections are still
  // reported along with the rescorer's replacement records.
  if (!detected.empty()) return RescoreOutput{text, std::move(output.replacements), false, std::move(detected)};
  return std::nullopt;
}

bool VocabularyBoostingSession::hasCTCRescoringCandidates(const std::string& text,
                                                          const std::vector<TokenTiming>& tokenTimings) const {
  return rescorer_->hasCTCRescoringCandidates(text, tokenTimings, effectiveMinSimilarity());
}

std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    std::vector<ctc::CtcKeywordSpotter::KeywordDetection> detections) {
  // Sorting first makes the earliest occurrence decide the spelling, and the stable sort leaves
  // equal start times in the spotter's order. "Kiwi" at 1.0 s and "KIWI" at 2.0 s give just
  // "Kiwi".
  std::stable_sort(detections.begin(), detections.end(),
                   [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (const auto& detection : detections) {
    if (seen.insert(text::lowercased(detection.term.text)).second) texts.push_back(detection.term.text);
  }
  return texts;
}

}  // namespace vocastrand::asr::vocabulary
