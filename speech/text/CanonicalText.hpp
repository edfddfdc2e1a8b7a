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
// Whether NFC never joins `c` with text before it nor reorders across it: then the NFC form of a
// text a + b, where b starts with `c`, is NFC(a) followed by NFC(b).
bool nfcBoundaryBefore(char32_t c);
// Whether a text made only of characters like `c` is already in NFC (a starter that NFC keeps as
// it is and that never joins a character before it).
bool nfcStableStarter(char32_t c);

}  // namespace vocastrand::text
