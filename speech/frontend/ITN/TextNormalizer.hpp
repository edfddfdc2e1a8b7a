#pragma once
// The speech package's typed entry to the text normalization library for both directions:
// spoken-to-written normalization of recognised speech (with a guard that keeps ambiguous words
// such as "period" or "dash" from becoming symbols when they are used as ordinary words),
// written-to-spoken normalization of English text, the library's process-wide custom rules and
// its version; and the rewriting of a recognition result's text.
//
// No operation throws; a text the library cannot take comes back unchanged. Instances hold no
// mutable state (custom rules live in the library, process-wide), so every operation may run on
// any thread at once.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vocastrand::frontend {

// A recognition result such as asr::ASRResult: a text, and performance metrics that stop being
// true once the text is rewritten. The front end does not depend on the recognition library
// (that library sits above it), so it takes any result of this shape.
template <class Result>
concept RecognitionResult = requires(Result result) {
  { result.text } -> std::convertible_to<std::string_view>;
  result.text = std::string();
  result.performanceMetrics.reset();
};

class TextNormalizer {
 public:
  TextNormalizer() = default;

  // The one shared instance, created on first use.
  static TextNormalizer& shared();

  // The nine lower-case words that spoken-to-written rules could turn into symbols.
  static const std::set<std::string, std::less<>>& ambiguousWords();

  const bool isNativeAvailable = true;
  bool isTnAvailable() const { return true; }

  // Spoken-to-written of the whole text as one span.
  std::string normalize(std::string_view text) const;
  // Spoken-to-written of a sentence, ambiguous words guarded; maxSpanTokens 0 is the library's
  // default of 16.
  std::string normalizeSentence(std::string_view text) const;
  std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
  // The result with its text rewritten as normalizeSentence does; unchanged when the text does
  // not change, otherwise every field copied but the performance metrics, which are dropped
  // (token timings still spell the spoken form).
  template <RecognitionResult Result>
  Result normalize(const Result& result) const {
    std::optional<std::string> written = rewrittenSentence(result.text);
    if (!written) return result;
    Result rewritten = result;
    rewritten.text = std::move(*written);
    rewritten.performanceMetrics.reset();
    return rewritten;
  }

  // Written-to-spoken.
  std::string tnNormalize(std::string_view text) const;
  std::string tnNormalizeSentence(std::string_view text) const;

  // Process-wide custom spoken-to-written rules.
  void addRule(std::string_view spoken, std::string_view written) const;
  bool removeRule(std::string_view spoken) const;
  void clearRules() const;
  std::int64_t ruleCount() const;

  std::optional<std::string> version() const;

  // The masked text and, for each placeholder (a private-use character that does not occur in
  // the text, from U+E000 upwards), the word it hides. Used by the sentence operations; public
  // for tests.
  struct MaskResult {
    std::string masked;
    std::map<char32_t, std::string> restore;
  };
  static MaskResult maskAmbiguousWords(std::string_view text);

 private:
  // normalizeSentence's text, or nothing when it is canonically equivalent to `text`.
  std::optional<std::string> rewrittenSentence(std::string_view text) const;
  std::string normalizeMasked(std::string_view text, std::optional<std::uint32_t> maxSpanTokens) const;
};

}  // namespace vocastrand::frontend
