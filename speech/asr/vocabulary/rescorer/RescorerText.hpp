#pragma once
// The text tools of the vocabulary rescorer: the word-boundary mark of CTC pieces, normalisation
// for comparison, grapheme-level similarity, the comparable forms of a term and its aliases,
// carrying capitalisation into a replacement, and the UTF-8 byte ranges of transcript words in the
// transcript text. "Characters" are user-perceived characters (grapheme clusters) throughout. All
// are pure functions, safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/vocabulary/rescorer/RescorerRecords.hpp"

namespace vocastrand::asr::vocabulary {

// "▁" (U+2581), the mark of a word start in CTC pieces.
inline constexpr std::string_view wordBoundaryMark = "\u2581";

// Whether the piece starts with the word-boundary mark or a space.
bool isWordBoundary(std::string_view token);
// The piece without its first character when it starts a word, else unchanged.
std::string stripWordBoundaryPrefix(std::string_view token);

// Lower-cased; letters, marks, numbers, "'" and "-" kept; each run of spaces, tabs and line feeds
// between kept characters becomes one space; everything else dropped; trimmed.
// "Dr. O'Neil-Smith,  M.D." gives "dr o'neil-smith md".
std::string normalizeForSimilarity(std::string_view text);
// 1 − (character edit distance of the lower-cased texts) ÷ (the longer one's character count);
// 1 for two empty texts.
float stringSimilarity(std::string_view a, std::string_view b);

// A text prepared once for many similarity comparisons: lower-cased and split into characters, each
// in canonical decomposition so that == is canonical equivalence.
class SimilarityText {
 public:
  SimilarityText() = default;
  explicit SimilarityText(std::string_view text);
  // The lower-cased text.
  const std::string& lowercased() const noexcept { return lowercased_; }
  std::size_t length() const noexcept { return bounds_.size() - 1; }
  bool isAscii() const noexcept { return ascii_; }
  std::string_view character(std::size_t i) const {
    return std::string_view(characters_).substr(bounds_[i], bounds_[i + 1] - bounds_[i]);
  }

 private:
  std::string lowercased_;
  std::string characters_;                  // the decomposed characters, back to back
  std::vector<std::uint32_t> bounds_{0};    // character i is characters_[bounds_[i], bounds_[i + 1])
  bool ascii_ = true;                       // every byte a character of its own
};

// stringSimilarity over prepared texts, keeping the edit-distance rows between calls so that a
// comparison allocates nothing once the rows are as long as the longest text. One per thread.
class SimilarityScratch {
 public:
  float similarity(const SimilarityText& a, const SimilarityText& b) { return similarityAtLeast(a, b, 0.0F); }
  // The similarity when it is at least `floor`; otherwise some value below `floor`, found without
  // finishing the table once the edit distance is sure to be too large.
  float similarityAtLeast(const SimilarityText& a, const SimilarityText& b, float floor);

 private:
  std::vector<int> previous_, current_;
};

// The term's form first, then each alias's, skipping empty and repeated normalised forms.
std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm, const std::vector<std::string>& aliases);

using NormalizedFormMap = std::unordered_map<TermFormKey, std::vector<NormalizedForm>, TermFormKeyHash>;
// Every term's forms, its aliases pooled with those of every term of the same lower-cased text.
NormalizedFormMap prepareNormalizedForms(const ctc::CustomVocabularyContext& vocabulary);
TermFormKey termFormKey(const ctc::CustomVocabularyTerm& term);
// All aliases of the vocabulary's terms whose lower-cased text equals `lowercasedText`, in order.
std::vector<std::string> pooledAliases(const ctc::CustomVocabularyContext& vocabulary, const std::string& lowercasedText);

// The replacement with its first character upper-cased when the original starts with an
// upper-case character and the replacement with a lower-case one; otherwise unchanged.
std::string preserveCapitalization(std::string_view original, std::string_view replacement);

// The slice between two UTF-8 offsets; nothing when an offset is out of the text, the bounds are
// reversed, or an offset splits a character.
std::optional<std::string_view> substring(std::string_view text, IndexRange utf8Range);

// The UTF-8 range of every word in the text, when the words occur in order with nothing but
// characters that are neither letters nor numbers skipped between them (and after the last) and
// exactly one such alignment exists; a word's range leaves out wrapping quotation marks and
// trailing sentence punctuation, and is absent when its ends are not safe word edges. No words:
// empty; an empty word, no alignment or two alignments: every range absent.
std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                  const std::vector<std::string>& words);

}  // namespace vocastrand::asr::vocabulary
