#pragma once
// How deep a JSON text nests, found without parsing it. A JSON parser that builds a document holds
// a node for every open array or object: 8 MiB of "[" cost a document parser over 600 MB and
// seconds before it reports the text as broken. Readers of JSON that comes from outside (a request
// body, a line of a state file) look at the nesting first and refuse a text that nests deeper than
// they ever need.

#include <cstddef>
#include <string_view>

namespace platform {

// Whether no array or object of `text` opens inside more than `most` others (a text whose top
// level is an array or object nests 1 deep; a scalar 0). Brackets inside strings, escaped quotes
// included, do not count. The text is not otherwise checked: a broken text within the bound is
// left to the parser to refuse. Stops at the first bracket past the bound.
bool jsonNestsWithin(std::string_view text, std::size_t most);

}  // namespace platform
