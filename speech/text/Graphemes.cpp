/*
 * Finds grapheme cluster boundaries in UTF-8 text and builds splitting, counting and slicing on
 * them. ASCII is handled by a byte scan; other text goes through a per-thread ICU iterator whose
 * UTF-16 positions are mapped back to byte offsets. A boundary list has one entry more than there
 * are clusters, which the other functions rely on.
 */
#include "speech/text/Graphemes.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>

#include "speech/text/Utf16Text.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::text {
namespace {

// Creating a break iterator loads the rules; each thread keeps one and reuses it.
icu::BreakIterator& characterBreaks() {
  // The iterator holds a text and a position, so threads cannot share it. If creation throws, the
  // variable stays uninitialised and the next call on that thread tries again.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !created) throw std::runtime_error("ICU character break iterator unavailable");
    return created;
  }();
  return *iterator;
}

}  // namespace

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries;
  // A single boundary makes the cluster count 1 - 1 = 0 for empty text.
  if (text.empty()) return {0};
  // ASCII has no extending characters; only CR LF is one cluster.
  if (isAscii(text)) {
    boundaries.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // No boundary falls inside CR LF: "a\r\nb" gives 0, 1, 3, 4.
      if (i > 0 && text[i] == '\n' && text[i - 1] == '\r') continue;
      boundaries.push_back(i);
    }
    boundaries.push_back(text.size());
    return boundaries;
  }
  const Utf16Text utf16(text);
  icu::BreakIterator& iterator = characterBreaks();
  iterator.setText(utf16.units());
  for (int32_t position = iterator.first(); position != icu::BreakIterator::DONE; position = iterator.next()) {
    // Positions count UTF-16 units, not bytes: for "é!" with a precomposed é, positions 0, 1, 2
    // become bytes 0, 2, 3.
    boundaries.push_back(utf16.byteOffset(position));
  }
  return boundaries;
}

std::vector<std::string_view> graphemes(std::string_view text) {
  const std::vector<std::size_t> boundaries = graphemeBoundaries(text);
  std::vector<std::string_view> clusters;
  clusters.reserve(boundaries.size());
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    clusters.push_back(text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
  }
  return clusters;
}

std::size_t graphemeCount(std::string_view text) {
  // ASCII: one cluster a byte, except that CR LF is one.
  if (isAscii(text)) {
    std::size_t count = text.size();
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) --count;
    return count;
  }
  return graphemeBoundaries(text).size() - 1;
}

std::string graphemeSlice(std::string_view text, std::size_t from, std::size_t count) {
  const std::vector<std::size_t> boundaries = graphemeBoundaries(text);
  const std::size_t clusters = boundaries.size() - 1;
  const std::size_t first = std::min(from, clusters);
  // Limiting the count to the clusters left before adding keeps a huge count from overflowing.
  // With 5 clusters, from 3 and the largest count give 3 to 5; from 9 gives an empty slice.
  const std::size_t last = std::min(clusters, first + std::min(count, clusters - first));
  return std::string(text.substr(boundaries[first], boundaries[last] - boundaries[first]));
}

}  // namespace vocastrand::text
