#pragma once
// Cuts a text into segments of bounded length, for work that must be done a bounded segment at a time:
// grammar normalization, whose cost on one sentence grows faster than its length, and speech that
// takes turns segment by segment.
//
// Every segment holds at most `maxScalars` Unicode scalars. A cut goes, in this order of preference,
// at the last line break that fits, after the last sentence end that fits (".", "!", "?" or "…"
// followed by white space), at the last white space that fits, and only where a stretch has none
// of these, at the last boundary between two user-perceived characters that fits (between two
// scalars when a single character is longer than the limit). A text that fits is one segment.
// The white space of each cut is the segment's separator, so segments and separators in order give
// the text again. Pure and thread-safe; ill-formed UTF-8 bytes count as one scalar each.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vocastrand::text {

struct TextSegment {
  std::string_view text;       // never empty, never longer than the limit
  std::string_view separator;  // the white space after the segment, up to the next one ("" at the end)
};

// The segments of `text`, in order; none for a text of white space only (or an empty one). A
// `maxScalars` below 1 is taken as 1.
std::vector<TextSegment> cutIntoSegments(std::string_view text, std::size_t maxScalars);

}  // namespace vocastrand::text
