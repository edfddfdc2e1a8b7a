#pragma once
// The JSON vocabulary files of the Parakeet model sets, in either of their two shapes:
//   an array of strings: element i is the piece of token id i;
//   an object whose values are all strings: each key that reads as a decimal integer (optional
//   sign, ASCII digits, 64 bits) is a token id, its value the piece; other keys are skipped.
// Any other JSON value (a number, a non-string element or value, nesting) is neither shape.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vocastrand::asr {

using VocabularyEntries = std::map<std::int64_t, std::string>;

// The entries of `json`; none when the text is JSON of neither shape. Throws
// nlohmann::json::parse_error (a std::exception) when the text is not JSON.
std::optional<VocabularyEntries> vocabularyEntries(std::string_view json);

}  // namespace vocastrand::asr
