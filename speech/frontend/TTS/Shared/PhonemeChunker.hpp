#pragma once
// Cuts one phoneme string into chunks no longer than a speech model accepts, preferring to cut
// after white space or phrase punctuation. Pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vocastrand::frontend {

class PhonemeChunker {
 public:
  // , . ; : ! ? … (U+2026) and — (U+2014).
  static const std::unordered_set<char32_t>& defaultBoundaryPunctuation();

  // Chunks in text order: each non-empty, without white space at either end, and at most
  // maxLength units long. A unit is a Unicode scalar when countsUnicodeScalars is true, else a
  // user-perceived character; boundary characters are single scalars. A maxLength below 1 is
  // taken as 1. Ill-formed UTF-8 bytes are read as U+FFFD.
  static std::vector<std::string> chunk(std::string_view text, long maxLength,
                                        const std::unordered_set<char32_t>& boundaryPunctuation,
                                        bool countsUnicodeScalars);
  static std::vector<std::string> chunk(std::string_view text, long maxLength, bool countsUnicodeScalars = true) {
    return chunk(text, maxLength, defaultBoundaryPunctuation(), countsUnicodeScalars);
  }
};

}  // namespace vocastrand::frontend
