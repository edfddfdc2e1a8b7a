#pragma once
// The in-memory records of a custom vocabulary: its terms (with their token ids for the keyword
// spotter) and the settings that travel with them, and the two files a user writes them in:
//  - a JSON object {"alpha", "terms": [{"text", "weight", "aliases", "tokenIds", "ctcTokenIds",
//    "minSimilarity"}], "minCtcScore", "minSimilarity", "minCombinedConfidence", "minTermLength"}
//    (only "terms" and each term's "text" are required; other keys are ignored);
//  - the simple format: one term a line, "text" or "text: alias, alias", "#" starts a comment.
// Every term text and alias is sanitised on load: control characters force the removal of every
// white space but the plain space; diacritics, digits and unusual characters only draw warnings
// (logged under "CustomVocabulary" for JSON files: each set of warnings for its first term, then
// once with the number of further terms that drew the same). A leading UTF-8 byte-order mark is
// skipped.
// The loaders share no state and may run on any thread at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "speech/asr/ctc/ContextBiasingConstants.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::asr::ctc {

struct CtcModels;
enum class CtcModelVariant;

enum class CustomVocabularyErrorKind { dataCorrupted, keyNotFound, typeMismatch, tooLarge };

// A vocabulary file that cannot be read as its format: not UTF-8, not JSON (a number beyond the
// double range included), a number that does not fit a 32-bit float, a required key missing or a
// value of the wrong JSON type; or a file larger than maximumFileBytes. The description names the
// place ("terms[2].weight").
class CustomVocabularyError : public ErrorFamily<CustomVocabularyErrorKind> {
 public:
  // "The vocabulary file is not valid <what>: <detail>".
  static CustomVocabularyError dataCorrupted(const std::string& what, const std::string& detail);
  // "The vocabulary file has no \"<key>\" at <place>".
  static CustomVocabularyError keyNotFound(const std::string& key, const std::string& place);
  // "The vocabulary file has <place> of the wrong type: expected <expected>".
  static CustomVocabularyError typeMismatch(const std::string& place, const std::string& expected);
  // "The vocabulary file is larger than the <limit> MB a vocabulary file may hold".
  static CustomVocabularyError tooLarge(std::size_t limitBytes);

  std::string textForm() const override { return textForm_; }

 private:
  CustomVocabularyError(Kind kind, std::string description, std::string textForm)
      : ErrorFamily(kind, std::move(description)), textForm_(std::move(textForm)) {}
  std::string textForm_;
};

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

  // The term as a JSON object with the file's keys (absent values and textLowercased left out).
  std::string jsonText() const;

  bool operator==(const CustomVocabularyTerm&) const = default;
};

struct CustomVocabularyContext {
  // The largest vocabulary file either loader reads: 128 MB, about two million terms of the JSON
  // form with a weight and an alias each; a larger file is refused before it is parsed.
  static constexpr std::size_t maximumFileBytes = 128u << 20;

  std::vector<CustomVocabularyTerm> terms;  // in file order, duplicates kept
  float alpha = ContextBiasingConstants::defaultAlpha;
  float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
  float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
  float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
  // The shortest term text, in user-perceived characters, that the keyword spotter searches for.
  std::int64_t minTermLength = 3;

  // The JSON vocabulary file. Throws the file system's error for an unreadable file and
  // CustomVocabularyError for one that does not decode.
  static CustomVocabularyContext load(const std::filesystem::path& file);
  // The simple format (every term weight 10; the five settings at their defaults). Throws the file
  // system's error, and CustomVocabularyError for text that is not UTF-8.
  static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);
  // JSON when the first byte after a byte-order mark and blanks (space, tab, LF, CR) is "{", the
  // simple format otherwise (also for an empty file).
  static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);
  // Makes sure the variant's CTC models are in their cache folder and loads them, loads the
  // vocabulary file at `path`, and gives every term the CTC token ids of its text with a leading
  // word boundary (tokenIds cleared); a term whose text encodes to nothing is dropped. Throws the
  // model download and load errors, the file's errors and CtcTokenizerError.
  static std::pair<CustomVocabularyContext, CtcModels> loadWithCtcTokens(const std::string& path,
                                                                         CtcModelVariant variant,
                                                                         std::stop_token stop = {});

  // The context as a JSON vocabulary file.
  std::string jsonText() const;

  bool operator==(const CustomVocabularyContext&) const = default;
};

}  // namespace vocastrand::asr::ctc
