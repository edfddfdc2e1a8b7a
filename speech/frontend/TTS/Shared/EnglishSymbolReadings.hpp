#pragma once
// Signs that agents' replies use in running text and that neither the grammars nor the lexicon
// read: comparison and arithmetic signs, arrows and currency signs written after the amount.
// Each becomes its English words before the text is normalised, so that none is silently lost
// on the way to phonemes: "x ≥ 5" → "x greater than or equal to 5", "±20%" → "plus or minus
// 20%", "1920×1080" → "1920 by 1080", "5 €" → "€5" (which the money grammar reads as "five
// euros"). Stateless; the patterns are compiled once and shared.

#include <string>
#include <string_view>

namespace vocastrand::frontend::EnglishSymbolReadings {

// The text with every known sign read as words; text without one comes back unchanged.
std::string read(std::string_view text);

// The last step after every reading rule: a symbol still standing in the text (a character of a
// Unicode symbol category, or a number sign such as "①", "¹", "Ⅻ" or "𐅀", outside ASCII), which the
// phonemizer would drop without a sound, is said by its Unicode name in lower case ("∴" is
// "therefore", "₽" "ruble sign"). Left as they are: emoji (the captions take them out before),
// modifier marks, box drawing, block elements and geometric shapes (the lines of a tree, bullets)
// and the replacement characters (bytes that were no text), which carry no words.
std::string nameUnreadSymbols(std::string_view text);

}  // namespace vocastrand::frontend::EnglishSymbolReadings
