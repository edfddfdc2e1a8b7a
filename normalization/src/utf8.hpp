// UTF-8 helpers shared by the normalization library: validation, lossy decoding, code point
// splitting and Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid(std::string_view bytes);

// Decodes the bytes, replacing each ill-formed sequence (its maximal valid prefix) with U+FFFD.
std::string lossy(std::string_view bytes);

// The code points of well-formed UTF-8 text (ill-formed sequences become U+FFFD).
std::u32string decode(std::string_view text);

// Appends the UTF-8 form of one code point.
void append(std::string& out, char32_t code_point);
std::string encode(std::u32string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes Unicode white space from both ends.
std::string_view trim(std::string_view text);

}  // namespace utf8
