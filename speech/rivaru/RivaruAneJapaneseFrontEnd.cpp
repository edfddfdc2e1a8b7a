// The Japanese front end of the manager: text already written in phonemes goes to the chain as it
// is; other text is folded to standard character widths, passed through the "ja" normalization
// grammar and read by the store's Japanese G2P.

#include "speech/frontend/Text/Utf8.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"

namespace vocastrand::rivaru {

bool RivaruAneManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
  const auto within = [](char32_t c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x7E) || c == 0xAB || c == 0xBB ||
           (c >= 0xC0 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) || (c >= 0x2010 && c <= 0x2027) ||
           (c >= 0x2039 && c <= 0x203A);
  };
  for (char32_t scalar : frontend::scalars(text)) {
    if (!within(scalar)) return false;
  }
  return true;
}

}  // namespace vocastrand::rivaru
