#pragma once
// Canonical equivalence of UTF-8 texts: two spellings of one text (precomposed é against e plus
// a combining acute) compare equal, and map keys are NFC so either spelling finds the entry.

#include <string>
#include <string_view>

namespace vocastrand::text {

// The text in Normalization Form C. Ill-formed bytes become U+FFFD.
std::string nfc(std::string_view text);
// The text in Normalization Form D (canonical decomposition). Ill-formed bytes become U+FFFD.
std::string nfd(std::string_view text);
// Compatibility normalisation with composition (NFKC): full-width and half-width forms folded.
std::string nfkc(std::string_view text);
// Compatibility decomposition (NFKD): compatibility forms folded (ligatures, full-width, circled
// and superscript digits) and every character fully decomposed (e + combining acute).
std::string nfkd(std::string_view text);
// The key under which a text is stored in a map keyed by text (NFC).
inline std::string nfcKey(std::string_view text) { return nfc(text); }
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace vocastrand::text
