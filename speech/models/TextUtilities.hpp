#pragma once
// Small text helpers of the download layer (Unicode itself is speech/text's).

#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::models {

// `text` without white space and line breaks at either end.
std::string_view trimmed(std::string_view text);
// The non-empty pieces of `text` between separators.
std::vector<std::string_view> splitOn(std::string_view text, char separator);

}  // namespace vocastrand::models
