#pragma once
// Unigram SentencePiece models trained by Debian's spm_train (package sentencepiece), for tests
// and benchmarks that compare a tokenizer with the SentencePiece tools.

#include <filesystem>
#include <string>

namespace testsupport {

// Every file of /usr/share/common-licenses, concatenated in name order: English prose of a few
// hundred kilobytes that every Debian system has.
std::string commonLicensesText();

// Trains a unigram model of `vocabSize` pieces on `corpus` with byte fallback, identity
// normalisation, the dummy prefix, extra spaces kept and one thread; writes <folder>/m.model and
// returns its path. Throws std::runtime_error with spm_train's output when training fails.
std::filesystem::path trainSentencePieceModel(const std::filesystem::path& folder, const std::string& corpus,
                                              int vocabSize = 600);

}  // namespace testsupport
