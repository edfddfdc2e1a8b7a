#pragma once
// The JSON vocabulary files of the Parakeet model sets, in either of their two shapes:
//   an array of strings: element i is the piece of token id i;
//   an object whose values are all strings: each key that reads as a decimal integer (optional
//   sign, ASCII digits, 64 bits) is a token id, its value the piece; other keys are skipped.
// Any other JSON value (a number, a non-string element or value, nesting) is neither shape.
// The text is read in one pass without building a document (a vocabulary has thousands of pieces
// and is read at every model-set load).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocastrand::asr {

// (token id, piece) in file order; a repeated object key appears once per occurrence, and the
// last one counts.
using VocabularyEntries = std::vector<std::pair<std::int64_t, std::string>>;

// The entries of `json`; none when the text is JSON of neither shape. Throws std::runtime_error
// with the parser's message when the text is not JSON.
std::optional<VocabularyEntries> vocabularyEntries(std::string_view json);

}  // namespace vocastrand::asr
