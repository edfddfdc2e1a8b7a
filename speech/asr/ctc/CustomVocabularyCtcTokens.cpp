// Loading a vocabulary with the CTC token ids of its terms: apart from the file readers, so that they
// build without the model runtime.
#include "speech/asr/ctc/CtcModels.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/vocabulary/CtcTokenizer.hpp"

namespace vocastrand::asr::ctc {

namespace fs = std::filesystem;

// Rebuilds the term list so that the terms kept carry their token ids; text, weight, aliases and
// minimum similarity carry over. The tokenizer is read from the variant's default cache directory,
// not from `folder`, and after the download call has returned.
std::pair<CustomVocabularyContext, CtcModels> CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                                          CtcModelVariant variant,
                                                                                          std::stop_token stop) {
  const fs::path folder = CtcModels::download(std::nullopt, variant, false, stop);
  CtcModels models = CtcModels::load(folder, variant, stop);
  CustomVocabularyContext vocabulary = loadVocabularyFile(path);
  const vocabulary::CtcTokenizer tokenizer = vocabulary::CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
  std::vector<CustomVocabularyTerm> terms;
  for (CustomVocabularyTerm& term : vocabulary.terms) {
    std::vector<std::int64_t> ids = tokenizer.encode(term.text);
    // A term that encodes to no ids is dropped, so the result can hold fewer terms than were
    // loaded.
    if (ids.empty()) continue;
    // Moves the text out of the old term, so encoding has to come first.
    terms.emplace_back(std::move(term.text), term.weight, std::move(term.aliases), std::nullopt, std::move(ids),
                       term.minSimilarity);
  }
  vocabulary.terms = std::move(terms);
  return {std::move(vocabulary), std::move(models)};
}

}  // namespace vocastrand::asr::ctc
