#pragma once
// Corrects a finished transcript with a custom vocabulary: the vocabulary's terms are spotted in the
// audio by the small CTC keyword spotter, the best detection of each term (by lower-cased text) is
// kept, and term by term — terms of more words first, then higher scores — the run of transcript
// words most similar to the term is replaced by it, or, when nothing is similar enough, the term is
// inserted at the word position that matches the time it was heard (when insertion is on and the
// detection scored high enough). A term already in the transcript (as a lower-cased substring) is
// left alone, and so is a window at least `maxSimilarity` alike: it differs from the term only in
// case, punctuation or a letter or two, so neither a replacement nor an insertion beside it helps.
//
// Immutable: any number of boosts may run at once from any thread. Calls block the caller.
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/ctc/CtcKeywordSpotter.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/vocabulary/CtcTokenizer.hpp"

namespace vocastrand::asr::canary {

class CanaryKeywordBooster {
 public:
  struct Result {
    std::string text;                  // the corrected transcript
    std::vector<std::string> detected; // the text of every kept detection, sorted ascending
    std::vector<std::string> applied;  // the text of every term replaced or inserted, in order applied
    bool operator==(const Result&) const = default;
  };

  // The blank index of the 110M CTC model's rows.
  static constexpr std::int64_t blankId = 1024;
  static constexpr float defaultMaxSimilarity = 0.97F;

  CanaryKeywordBooster(std::shared_ptr<const ctc::CtcKeywordSpotter> spotter, vocabulary::CtcTokenizer tokenizer,
                       float minScore, float minSimilarity, float maxSimilarity, bool insertOnMiss,
                       float insertScoreFloor);

  // Fetches (when missing) and loads the 110M CTC model set and its tokenizer from their default
  // folder and builds the booster with maxSimilarity 0.97. Download, load and tokenizer errors pass
  // through.
  static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor,
                                   std::stop_token stop = {});

  // The transcript corrected with the terms found in its 16 kHz mono audio. Without a kept
  // detection the transcript comes back unchanged; otherwise its words (split at spaces) are
  // rejoined by single spaces. The spotter's errors pass through.
  Result boost(const std::string& transcript, const std::vector<float>& audioSamples,
               const ctc::CustomVocabularyContext& vocabulary, std::stop_token stop = {}) const;

  // Every term with CTC token ids: terms that have them are kept as they are, the others get the
  // tokenizer's encoding of their text with a leading word boundary.
  ctc::CustomVocabularyContext tokenized(const ctc::CustomVocabularyContext& vocabulary) const;
  // Lower-cased, with every character of a Unicode punctuation category removed.
  static std::string normalize(std::string_view text);

  float minScore() const noexcept { return minScore_; }
  float minSimilarity() const noexcept { return minSimilarity_; }
  float maxSimilarity() const noexcept { return maxSimilarity_; }
  bool insertOnMiss() const noexcept { return insertOnMiss_; }
  float insertScoreFloor() const noexcept { return insertScoreFloor_; }

 private:
  std::shared_ptr<const ctc::CtcKeywordSpotter> spotter_;
  vocabulary::CtcTokenizer tokenizer_;
  float minScore_;
  float minSimilarity_;
  float maxSimilarity_;
  bool insertOnMiss_;
  float insertScoreFloor_;
};

}  // namespace vocastrand::asr::canary
