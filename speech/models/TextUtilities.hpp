#pragma once
// Small text helpers of the download layer.

#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::models {

// `text` without white space and line breaks at either end.
std::string_view trimmed(std::string_view text);
// The non-empty pieces of `text` between separators.
std::vector<std::string_view> splitOn(std::string_view text, char separator);
// True when `bytes` is well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);
// The first `count` characters (code points) of UTF-8 text.
std::string utf8Prefix(std::string_view text, size_t count);

}  // namespace vocastrand::models
