#include "speech/frontend/TTS/Shared/EnglishSymbolReadings.hpp"

#include <array>
#include <cctype>
#include <utility>

#include <unicode/uchar.h>

#include "speech/text/Graphemes.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::frontend::EnglishSymbolReadings {

using vocastrand::text::IcuRegex;

namespace {

// Signs read the same wherever they stand, with their words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kWords = {{
    {"\u2265", "greater than or equal to"},  // ≥
    {"\u2264", "less than or equal to"},     // ≤
    {"\u2260", "not equal to"},              // ≠
    {"\u2248", "about"},                     // ≈
    {"\u00B1", "plus or minus"},             // ±
    {"\u2213", "minus or plus"},             // ∓
    {"\u00D7", "times"},                     // ×
    {"\u00F7", "divided by"},                // ÷
    {"\u221E", "infinity"},                  // ∞
    {"\u221A", "the square root of"},        // √
    {"\u2192", "to"},                        // →
    {"\u21D2", "so"},                        // ⇒
    {"\u2190", "from"},                      // ←
    {"\u2030", "per mille"},                 // ‰
    {"\u20AC", "euros"},                     // € (with no amount after it)
    {"\u00A3", "pounds"},                    // £
    {"\u20B9", "rupees"},                    // ₹
}};

struct Patterns {
  // An amount followed by a currency sign, the European way ("5 €", "12.50€"): the sign goes
  // before the amount, where the money grammar reads it.
  IcuRegex currencyAfter{"(?<![\\p{L}\\p{N}.,])([0-9]+(?:\\.[0-9]+)?)[ \\u00A0]?([\\u20AC\\u00A3\\u00A5\\u20B9\\u20A9])(?![\\p{L}\\p{N}])"};
  // "×" between two numbers without spaces is a dimension: "1920×1080" → 1920 by 1080.
  IcuRegex dimension{"([0-9])\\u00D7([0-9])"};
  // Any other sign of the table, with the blanks around it; a currency sign only where no amount
  // follows it ("€5" and "€ 5" are the money grammar's).
  IcuRegex sign{[] {
    std::string signs, currencies;
    for (const auto& [sign, words] : kWords) {
      std::string& list = words == "euros" || words == "pounds" || words == "rupees" ? currencies : signs;
      list += (list.empty() ? "" : "|") + std::string(sign);
    }
    return "[ \\t]*(" + signs + "|(?:" + currencies + ")(?![ \\u00A0]?[0-9]))[ \\t]*";
  }()};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

std::string_view wordsOf(std::string_view sign) {
  for (const auto& [known, words] : kWords) {
    if (known == sign) return words;
  }
  return sign;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string read(std::string_view text) {
  const Patterns& p = patterns();
  std::string out = p.currencyAfter.rewrite(text, [](const std::vector<std::string>& groups) -> std::optional<std::string> {
    return groups[2] + groups[1];
  });
  out = p.dimension.rewrite(out, [](const std::vector<std::string>& groups) -> std::optional<std::string> {
    return groups[1] + " by " + groups[2];
  });
  out = p.sign.rewrite(out, [](const std::vector<std::string>& groups) -> std::optional<std::string> {
    return " " + std::string(wordsOf(groups[1])) + " ";
  });
  // The blanks put around a sign at either end of the text are not the text's own.
  if (!text.empty() && !isBlank(text.front())) {
    while (!out.empty() && isBlank(out.front())) out.erase(0, 1);
  }
  if (!text.empty() && !isBlank(text.back())) {
    while (!out.empty() && isBlank(out.back())) out.pop_back();
  }
  return out;
}

namespace {

// Whether a grapheme is a symbol the last step names: see nameUnreadSymbols.
bool unreadSymbol(std::string_view grapheme, char32_t c) {
  if (c < 0x80) return false;
  if (c >= 0x2500 && c <= 0x25FF) return false;  // box drawing, block elements, geometric shapes
  if (c == 0xFFFC || c == 0xFFFD) return false;   // stand-ins for what could not be read
  // An emoji: one shown as a picture by default, or asked to be one (U+FE0F).
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) ||
      grapheme.find("\uFE0F") != std::string_view::npos) {
    return false;
  }
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_MATH_SYMBOL || category == U_CURRENCY_SYMBOL || category == U_OTHER_SYMBOL ||
         category == U_OTHER_NUMBER || category == U_LETTER_NUMBER;
}

// The character's Unicode name in lower case, or nothing when it has none.
std::string lowerCaseName(char32_t c) {
  char buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof buffer)) return {};
  std::string name(buffer, static_cast<std::size_t>(length));
  for (char& letter : name) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  // "½" is "one half", not "vulgar fraction one half".
  constexpr std::string_view fraction = "vulgar fraction ";
  if (name.starts_with(fraction)) name.erase(0, fraction.size());
  return name;
}

}  // namespace

std::string nameUnreadSymbols(std::string_view text) {
  // Most texts hold no character outside ASCII: they come back at once.
  if (text::isAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool apart = false;  // a name was put last: a word that follows it is parted from it by a blank
  for (const std::string_view grapheme : text::graphemes(text)) {
    const char32_t c = text::firstScalar(grapheme);
    const std::string name = unreadSymbol(grapheme, c) ? lowerCaseName(c) : std::string();
    if (apart && text::isAlphanumericCategory(c)) out += ' ';
    apart = !name.empty();
    if (name.empty()) {
      out += grapheme;
      continue;
    }
    // Apart from the words beside it: "a∴b" is "a therefore b".
    if (!out.empty() && out.back() != ' ' && out.back() != '\t' && out.back() != '\n') out += ' ';
    out += name;
  }
  return out;
}

}  // namespace vocastrand::frontend::EnglishSymbolReadings
