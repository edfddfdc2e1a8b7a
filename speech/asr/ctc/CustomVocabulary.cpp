#include "speech/asr/ctc/CustomVocabulary.hpp"

#include <algorithm>
#include <cmath>

#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::ctc {

CustomVocabularyTerm::CustomVocabularyTerm(std::string text_, std::optional<float> weight_,
                                           std::optional<std::vector<std::string>> aliases_,
                                           std::optional<std::vector<std::int64_t>> tokenIds_,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds_,
                                           std::optional<float> minSimilarity_)
    : text(std::move(text_)),
      weight(weight_),
      aliases(std::move(aliases_)),
      tokenIds(std::move(tokenIds_)),
      ctcTokenIds(std::move(ctcTokenIds_)),
      textLowercased(text::lowercased(text)) {
  if (minSimilarity_) minSimilarity = std::isnan(*minSimilarity_) ? 0.0F : std::clamp(*minSimilarity_, 0.0F, 1.0F);
}

}  // namespace vocastrand::asr::ctc
