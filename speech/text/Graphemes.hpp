#pragma once
// User-perceived characters (extended grapheme clusters, ICU's character break rules): counting,
// splitting and slicing UTF-8 text by them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::text {

// Byte offsets of every cluster boundary, from 0 to text.size() inclusive.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// The clusters of the text, in order, as views into it.
std::vector<std::string_view> graphemes(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// `count` clusters starting at cluster `from` (clamped to the text).
std::string graphemeSlice(std::string_view text, std::size_t from, std::size_t count);

}  // namespace vocastrand::text
