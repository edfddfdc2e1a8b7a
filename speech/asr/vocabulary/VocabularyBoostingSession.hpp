#pragma once
// The ready-to-use custom-vocabulary correction a recognizer holds: built once from a vocabulary
// and a loaded CTC model set, it gives every term its CTC token ids, builds the keyword spotter and
// the rescorer, picks thresholds by vocabulary size, and then corrects each finished transcript
// from its token timings and the audio it was recognized from. Immutable; `rescore` may run from
// any thread. Logs under "VocabBoosting".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/ctc/ContextBiasingConstants.hpp"
#include "speech/asr/ctc/CtcKeywordSpotter.hpp"
#include "speech/asr/ctc/CtcModels.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::asr::vocabulary {

class VocabularyBoostingSession {
 public:
  // Terms without CTC token ids are encoded (with a leading word boundary) by the tokenizer of the
  // models' default cache folder; a term that encodes to nothing is dropped with a warning. The
  // spotter's blank id is the size of the models' vocabulary. Without `config` the rescorer uses
  // Config::defaultConfig(). Throws CtcTokenizerError when the tokenizer cannot be loaded.
  VocabularyBoostingSession(ctc::CustomVocabularyContext vocabulary, ctc::CtcModels ctcModels,
                            std::optional<VocabularyRescorer::Config> config = std::nullopt);

  // The configuration recognizers pass when their caller gives none: Config::defaultConfig() with
  // the spotter-rescue similarities fixed at 0.3 (one word) and 0.5 (several), not read from the
  // environment.
  static VocabularyRescorer::Config itnDefaultConfig();

  // The corrected transcript: nothing for empty timings or audio, a spotting failure, or when no
  // term was detected and nothing replaced; the input text with wasModified false when a term was
  // detected but nothing replaced. Never throws.
  std::optional<RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                       const std::vector<float>& audioSamples) const;
  // Whether a rescoring run could find a candidate, so that a caller can skip the CTC model run.
  bool hasCTCRescoringCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings) const;

  const ctc::CustomVocabularyContext& vocabulary() const noexcept { return vocabulary_; }
  const ctc::ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const noexcept { return vocabSizeConfig_; }
  // The larger of the size tier's and the vocabulary's minimum similarity.
  float effectiveMinSimilarity() const noexcept;
  const VocabularyRescorer& rescorer() const noexcept { return *rescorer_; }

  // The detected terms' texts by start time, each lower-cased text once, as first seen.
  static std::vector<std::string> detectedTermTexts(std::vector<ctc::CtcKeywordSpotter::KeywordDetection> detections);

 private:
  AppLogger logger_;
  ctc::CustomVocabularyContext vocabulary_;
  std::shared_ptr<const ctc::CtcKeywordSpotter> spotter_;
  std::shared_ptr<const VocabularyRescorer> rescorer_;
  ctc::ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace vocastrand::asr::vocabulary
