#pragma once
// Cuts a text into chunks short enough for one Supertonic-3 model run, preferring paragraph, then
// sentence, then comma, then word boundaries. Lengths are counted in characters as a reader sees
// them (extended grapheme clusters). Paragraphs are never joined; a word longer than the maximum
// stays whole, so chunk() alone may give a chunk over the maximum.
//
// fitted() then makes sure every chunk fits the model's fixed text row: a chunk whose measured
// length (the prepared text's scalars, language tags included) exceeds the limit is split again at
// "。", "、", "！" and "？", then between words, then between grapheme clusters, so no text is ever
// cut off unseen.
//
// Pure functions of their arguments; any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::tts::supertonic3::Supertonic3TextChunker {

// Chunks in text order, none empty; none for an empty or whitespace-only text.
std::vector<std::string> chunk(std::string_view text, std::size_t maxLen);

// The measured length of a piece of text.
using Measure = std::function<std::size_t(std::string_view)>;

// Every chunk of `chunks` whose measure is at most `limit` as it is; longer ones split as above,
// pieces packed greedily while they fit (words joined by one space, other pieces as written).
// Throws Supertonic3Error::textTooLong(<measure>, limit) for a single grapheme cluster that does
// not fit on its own.
std::vector<std::string> fitted(const std::vector<std::string>& chunks, std::size_t limit, const Measure& measure);

}  // namespace vocastrand::tts::supertonic3::Supertonic3TextChunker
