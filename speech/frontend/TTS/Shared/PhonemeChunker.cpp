/*
 * Cuts text into units, then walks them greedily, emitting spans of at most the limit. A span ends
 * just after the last boundary inside its window, or at the limit itself when the window offers
 * none. White space is skipped before the next span starts, and appendChunk trims each span and
 * drops it if nothing remains.
 */
#include "speech/frontend/TTS/Shared/PhonemeChunker.hpp"

#include <algorithm>

#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// One unit of the text: its bytes, and the scalar that decides whether it is white space or a
// boundary (the first scalar; a unit of several scalars is never a boundary character).
struct Unit {
  // A view, not a copy, so the caller's text must outlive the units.
  std::string_view bytes;
  char32_t lead;
  bool single;
};

std::vector<Unit> splitUnits(std::string_view text, bool countsUnicodeScalars) {
  std::vector<Unit> units;
  if (countsUnicodeScalars) {
    for (std::size_t i = 0; i < text.size();) {
      const DecodedScalar s = decodeScalar(text, i);
      units.push_back({text.substr(i, s.length), s.value, true});
      i += s.length;
    }
  } else {
    for (std::string_view cluster : graphemes(text)) {
      const DecodedScalar s = decodeScalar(cluster, 0);
      // A comma followed by a combining mark is one cluster longer than its first scalar, so it is
      // not single and cannot match the punctuation set.
      units.push_back({cluster, s.value, s.length == cluster.size()});
    }
  }
  return units;
}

void appendChunk(const std::vector<Unit>& units, std::size_t from, std::size_t to, std::vector<std::string>& chunks) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += units[i].bytes;
  std::string trimmed = trimWhitespaceAndNewlines(repairUtf8(text));
  if (!trimmed.empty()) chunks.push_back(std::move(trimmed));
}

}  // namespace

const std::unordered_set<char32_t>& PhonemeChunker::defaultBoundaryPunctuation() {
  static const std::unordered_set<char32_t> set = {U',', U'.', U';', U':', U'!', U'?', 0x2026, 0x2014};
  return set;
}

std::vector<std::string> PhonemeChunker::chunk(std::string_view text, long maxLength,
                                               const std::unordered_set<char32_t>& boundaryPunctuation,
                                               bool countsUnicodeScalars) {
  // A limit below one unit could never make progress; one unit is the smallest chunk there is.
  const std::size_t limit = static_cast<std::size_t>(std::max(1L, maxLength));
  const std::vector<Unit> units = splitUnits(text, countsUnicodeScalars);
  const std::size_t n = units.size();
  std::vector<std::string> chunks;
  if (n == 0) return chunks;
  // Leading space needs no skipping here because appendChunk trims; text of nothing but white
  // space gives no chunks.
  if (n <= limit) {
    appendChunk(units, 0, n, chunks);
    return chunks;
  }
  const auto isSpace = [&](std::size_t i) { return isWhiteSpace(units[i].lead); };
  const auto isBoundary = [&](std::size_t i) {
    return isSpace(i) || (units[i].single && boundaryPunctuation.count(units[i].lead) > 0);
  };
  std::size_t start = 0;
  while (start < n && isSpace(start)) ++start;
  while (n - start > limit) {
    const std::size_t end = start + limit;
    std::size_t cut = end;
    // Searches backwards from the last unit that fits and cuts after the boundary, so punctuation
    // stays with the text before it. With limit 5, "abc def" finds the space at 3, cuts at 4 and
    // gives "abc" and "def"; with limit 4, "abcdef" finds none and gives "abcd" and "ef". The cut
    // is always past start, so the outer loop advances.
    for (std::size_t j = end - 1; j > start; --j) {
      if (isBoundary(j)) {
        cut = j + 1;
        break;
      }
    }
    appendChunk(units, start, cut, chunks);
    start = cut;
    while (start < n && isSpace(start)) ++start;
  }
  if (start < n) appendChunk(units, start, n, chunks);
  return chunks;
}

}  // namespace vocastrand::frontend
