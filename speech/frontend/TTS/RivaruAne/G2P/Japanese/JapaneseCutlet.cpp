/*
 * Rewrites Japanese text character by character, before any word is cut. One pass goes scalar by
 * scalar and folds only runs of half-width forms. The other goes grapheme by grapheme, replaces
 * range marks and small extension kana, and then applies NFKC to the whole result. They share the
 * decimal-digit test, though only the second accepts a kanji numeral after the mark.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseCutlet.hpp"

#include <unicode/uchar.h>

#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseNumberReader.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

constexpr char32_t fullWidthTilde = U'～';  // U+FF5E
constexpr char32_t waveDash = U'〜';        // U+301C

bool hasDecimalType(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

// ㇰ..ㇿ (U+31F0-U+31FF) to the full-size katakana.
constexpr std::string_view fullSizeOfExtension[16] = {"ク", "シ", "ス", "ト", "ヌ", "ハ", "ヒ", "フ",
                                                      "ヘ", "ホ", "ム", "ラ", "リ", "ル", "レ", "ロ"};

}  // namespace

bool JapaneseCutlet::isDecimalDigit(std::string_view character) {
  if (character.empty()) return false;
  const DecodedScalar decoded = decodeScalar(character, 0);
  return decoded.wellFormed && decoded.length == character.size() && hasDecimalType(decoded.value);
}

std::string JapaneseCutlet::foldingHalfWidthForms(std::string_view text) {
  const std::vector<char32_t> chars = scalars(text);
  std::string out;
  // Half-width characters gather here so that NFKC sees a kana together with its voiced mark: ｶ
  // and ﾞ must come out as the one letter ガ, which folding them separately would not give.
  std::string pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    out += nfkc(pending);
    pending.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c >= 0xFF61 && c <= 0xFF9F) {
      appendUtf8(pending, c);
    } else if (c == fullWidthTilde && i + 1 < chars.size() && hasDecimalType(chars[i + 1])) {
      flush();
      appendUtf8(out, waveDash);
    } else {
      flush();
      appendUtf8(out, c);
    }
  }
  flush();
  return out;
}

std::string JapaneseCutlet::normalize(std::string_view text) {
  const std::vector<std::string_view> characters = graphemes(text);
  std::string widened;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view character = characters[i];
    // Zero stands for a grapheme of several scalars. It matches neither mark nor the extension
    // range, so such a grapheme is copied whole.
    const char32_t c = scalarCount(character) == 1 ? firstScalar(character) : 0;
    const bool numberFollows = i + 1 < characters.size() && (isDecimalDigit(characters[i + 1]) ||
                                                             JapaneseNumberReader::isKanjiNumeral(characters[i + 1]));
    if ((c == waveDash || c == fullWidthTilde) && numberFollows) {
      widened += "から";
    } else if (c >= 0x31F0 && c <= 0x31FF) {
      widened += fullSizeOfExtension[c - 0x31F0];
    } else {
      widened += character;
    }
  }
  // NFKC comes last because it turns the full-width tilde into an ASCII one, which the test in the
  // loop would no longer recognise.
  return nfkc(widened);
}

}  // namespace vocastrand::frontend
