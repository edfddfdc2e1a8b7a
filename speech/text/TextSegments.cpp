#include "speech/text/TextSegments.hpp"

#include <algorithm>

#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::text {
namespace {

// Bytes looked at beyond a segment's end to find the character boundaries around it.
constexpr std::size_t kBoundaryLookahead = 256;

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool endsSentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == 0x2026; }

// The offset after the white space that starts at `at`.
std::size_t skipWhiteSpace(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const DecodedScalar scalar = decodeScalar(text, at);
    if (!isWhiteSpace(scalar.value)) break;
    at += scalar.length;
  }
  return at;
}

// Whether the white space from `at` to `end` holds a line break.
bool holdsLineBreak(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end) {
    const DecodedScalar scalar = decodeScalar(text, at);
    if (isLineBreak(scalar.value)) return true;
    at += scalar.length;
  }
  return false;
}

// The cut of the segment that starts at `start` (a non-white-space scalar) and may run to
// `windowEnd`: where the segment ends.
std::size_t cutOffset(std::string_view text, std::size_t start, std::size_t windowEnd) {
  std::size_t lineBreak = 0, sentenceEnd = 0, space = 0;  // 0: none found (a cut is always past `start`)
  char32_t previous = 0;
  std::size_t at = start;
  // White space may start at any offset up to and including the window's end.
  while (at <= windowEnd && at < text.size()) {
    const DecodedScalar scalar = decodeScalar(text, at);
    if (isWhiteSpace(scalar.value) && at > start) {
      const std::size_t runEnd = skipWhiteSpace(text, at);
      space = at;
      if (endsSentence(previous)) sentenceEnd = at;
      if (holdsLineBreak(text, at, runEnd)) lineBreak = at;
      previous = 0;
      at = runEnd;
      continue;
    }
    previous = scalar.value;
    at += scalar.length;
  }
  for (const std::size_t cut : {lineBreak, sentenceEnd, space}) {
    if (cut != 0) return cut;
  }
  // No white space: the last character boundary that fits, or the window's end inside a
  // character longer than the limit.
  const std::size_t lookEnd = std::min(text.size(), windowEnd + kBoundaryLookahead);
  const std::vector<std::size_t> boundaries = graphemeBoundaries(text.substr(start, lookEnd - start));
  std::size_t cut = windowEnd;
  for (const std::size_t boundary : boundaries) {
    if (boundary == 0 || start + boundary > windowEnd) continue;
    cut = start + boundary;
  }
  return cut;
}

}  // namespace

std::vector<TextSegment> cutIntoSegments(std::string_view text, std::size_t maxScalars) {
  maxScalars = std::max<std::size_t>(maxScalars, 1);
  std::vector<TextSegment> segments;
  std::size_t start = skipWhiteSpace(text, 0);
  while (start < text.size()) {
    // The window: at most maxScalars scalars from the start.
    std::size_t windowEnd = start;
    for (std::size_t counted = 0; counted < maxScalars && windowEnd < text.size(); ++counted) {
      windowEnd += decodeScalar(text, windowEnd).length;
    }
    std::size_t end = windowEnd;
    if (windowEnd < text.size()) end = cutOffset(text, start, windowEnd);
    // A segment never ends with white space: that belongs to its separator.
    std::size_t segmentEnd = start;
    for (std::size_t at = start; at < end;) {
      const DecodedScalar scalar = decodeScalar(text, at);
      at += scalar.length;
      if (!isWhiteSpace(scalar.value)) segmentEnd = at;
    }
    const std::size_t next = skipWhiteSpace(text, segmentEnd);
    segments.push_back({text.substr(start, segmentEnd - start), text.substr(segmentEnd, next - segmentEnd)});
    start = next;
  }
  return segments;
}

}  // namespace vocastrand::text
