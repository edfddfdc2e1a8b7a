#include "speech/frontend/TTS/Shared/EnglishSymbolReadings.hpp"

#include <array>
#include <utility>

#include "speech/text/IcuRegex.hpp"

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

}  // namespace vocastrand::frontend::EnglishSymbolReadings
