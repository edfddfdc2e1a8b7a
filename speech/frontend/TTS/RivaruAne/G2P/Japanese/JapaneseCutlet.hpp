#pragma once
// Clean-up of Japanese text before it is cut into words.
//  - foldingHalfWidthForms: half-width katakana (with their voiced marks) become full width, and a
//    full-width tilde before a digit becomes the wave dash; nothing else changes.
//  - normalize: a wave dash or full-width tilde between numbers reads as から, the small katakana
//    of the phonetic-extension block become full size, NFKC is applied, and every run of ASCII
//    digits is replaced by a space and its reading in hiragana.
// Pure and total.

#include <string>
#include <string_view>

namespace vocastrand::frontend {

class JapaneseCutlet {
 public:
  static std::string foldingHalfWidthForms(std::string_view text);
  static std::string normalize(std::string_view text);
  // A single scalar whose numeric type is decimal (digits 0-9 of any script, full width included).
  static bool isDecimalDigit(std::string_view character);
};

}  // namespace vocastrand::frontend
