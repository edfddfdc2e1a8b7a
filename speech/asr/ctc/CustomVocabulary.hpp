#pragma once
// The in-memory records of a custom vocabulary: its terms (with their token ids for the keyword
// spotter) and the settings that travel with them. Loading them from files is not part of these
// records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/ctc/ContextBiasingConstants.hpp"

namespace vocastrand::asr::ctc {

struct CustomVocabularyTerm {
  CustomVocabularyTerm() = default;
  // Stores the values; a present `minSimilarity` is clamped into [0, 1] (not-a-number becomes 0),
  // and `textLowercased` is `text` in lower case (full Unicode lower-casing).
  explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                std::optional<std::vector<std::string>> aliases = std::nullopt,
                                std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                std::optional<float> minSimilarity = std::nullopt);

  std::string text;
  std::optional<float> weight;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::vector<std::int64_t>> tokenIds;
  std::optional<std::vector<std::int64_t>> ctcTokenIds;  // CTC pieces of the text, word boundary first
  std::optional<float> minSimilarity;
  std::string textLowercased;

  bool operator==(const CustomVocabularyTerm&) const = default;
};

struct CustomVocabularyContext {
  std::vector<CustomVocabularyTerm> terms;  // in file order, duplicates kept
  float alpha = ContextBiasingConstants::defaultAlpha;
  float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
  float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
  float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
  // The shortest term text, in user-perceived characters, that the keyword spotter searches for.
  std::int64_t minTermLength = 3;
};

}  // namespace vocastrand::asr::ctc
