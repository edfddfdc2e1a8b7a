// The shape shared by the rule-based drivers: the whole-text driver that treats the input as one
// expression, and the sentence driver that cuts a sentence into pre-tokens and replaces the
// longest runs that some class rewrites. Which classes read a text, and in which order, is the
// business of the reader each caller passes; the drivers never look inside a class result.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivers {

// One piece of a sentence: its text (never empty) and the separator that stood before it (one
// space when the piece begins a new word of the input other than the first, otherwise empty).
struct Pretoken {
  std::string text;
  std::string separator;
};

// Cuts an already trimmed text into pieces: words at white space, then the edge characters
// ! " ( ) , . : ; ? [ ] { } ` off both ends of each word, then the middle of each word at
// ! ' ( ) ? [ ] { } § – (each split character a piece of its own).
std::vector<Pretoken> pretokenize(std::string_view text);

// Appends text with its separator; with an empty separator, puts a space back between a closing
// mark (! ) ? ] } –) and a following ASCII letter or digit.
void push_detokenized(std::string& output, std::string_view separator, std::string_view text);

// The text of pre-tokens [begin, end): the first token's text, then each later token's separator
// and text.
std::string span_text(const std::vector<Pretoken>& tokens, size_t begin, size_t end);

// A reader gives the first class result for a text, or nothing when no class reads it.
using Reader = std::function<std::optional<std::string>(std::string_view)>;

// Trims Unicode white space; the reader's result for the trimmed text exactly as it is, or the
// trimmed text when there is none.
std::string normalize_whole(std::string_view text, const Reader& read);

// Trims; the empty text gives "". With replace_backquotes every "``" becomes one double quote.
// Then, from the first piece on, the longest span of at most max_span pieces (values below 1
// count as 1) whose reading, trimmed, is non-empty and differs from the span replaces it;
// pieces no span covers are kept. The output is not trimmed.
std::string normalize_sentence(std::string_view text, size_t max_span, bool replace_backquotes, const Reader& read);

}  // namespace drivers
