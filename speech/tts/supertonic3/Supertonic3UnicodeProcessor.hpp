#pragma once
// Turns Supertonic-3 text chunks into the models' text input: each text is prepared (NFKD, symbol
// and emoji blocks dropped, punctuation folded, white space collapsed, a full stop added when it
// ends without a mark, wrapped in "<lang>" and "</lang>"), then written as a row of 128 character
// ids (one per Unicode scalar; a scalar outside the indexer's table gets -1, positions after the
// text 0) with a mask of as many ones as the text has scalars (at most 128).
//
// Immutable once made; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::tts::supertonic3 {

class Supertonic3UnicodeProcessor {
 public:
  struct Encoded {
    std::vector<std::vector<std::int64_t>> ids;           // one row of 128 ids per text
    std::vector<std::vector<std::vector<float>>> mask;    // per text: one list holding one row of 128
    std::vector<std::size_t> preparedLengths;             // per text: the prepared text's scalars, uncut
  };

  // `indexer`[v] is the id of the scalar whose value is v.
  explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer);

  const std::vector<std::int64_t>& indexer() const noexcept { return indexer_; }

  // Texts and languages paired in order. Throws Supertonic3Error::unsupportedLanguage for the first
  // language outside the available list (exact comparison), and std::invalid_argument when the two
  // lists differ in length. A prepared text over 128 scalars is cut at 128 in ids and mask (its
  // preparedLengths entry tells).
  Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

  // For each length L one list holding one row of `maxLen` floats: 1.0 below min(L, maxLen).
  static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::size_t>& lengths,
                                                           std::size_t maxLen);

  // The prepared form of one text, tags included (the language is not checked).
  static std::string preprocess(std::string_view text, std::string_view language);
  // The number of scalars of preprocess(text, language).
  static std::size_t preparedLength(std::string_view text, std::string_view language);
  // Throws Supertonic3Error::unsupportedLanguage unless the code is available.
  static void requireLanguage(std::string_view language);

 private:
  std::vector<std::int64_t> indexer_;
};

}  // namespace vocastrand::tts::supertonic3
