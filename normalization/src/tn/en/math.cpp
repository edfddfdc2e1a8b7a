/*
 * Reads a simple equation by breaking it into operators, whole numbers and words, and wording each
 * in order. Text without an equals sign is refused, which leaves expressions such as "3-4" alone.
 */
#include "normalization/src/tn/en/math.hpp"

#include <vector>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::math {

namespace {

std::string_view operatorWord(std::string_view piece) {
  if (piece == "=") return "equals";
  if (piece == "+") return "plus";
  if (piece == "-") return "minus";
  if (piece == "*") return "times";
  if (piece == "/") return "divided by";
  // An empty view tells parse that the piece is not an operator.
  return {};
}

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.find('=') == std::string_view::npos) return std::nullopt;
  std::string spaced;
  spaced.reserve(s.size() * 2);
  for (char c : s) {
    // Spaces around every operator let the white space split separate them, so "x=-5" becomes "x",
    // "=", "-" and "5", read "x equals minus five".
    if (std::string_view("=+-*/").find(c) != std::string_view::npos) {
      spaced.push_back(' ');
      spaced.push_back(c);
      spaced.push_back(' ');
    } else {
      spaced.push_back(c);
    }
  }
  std::vector<std::string> words;
  for (std::string_view piece : text::splitWhiteSpace(spaced)) {
    if (const std::string_view op = operatorWord(piece); !op.empty()) {
      words.emplace_back(op);
    } else if (text::allDigits(piece)) {
      const auto value = text::parseI64(piece);
      if (!value) return std::nullopt;
      words.push_back(number_to_words(*value));
    } else if (text::allLetters(piece)) {
      words.emplace_back(piece);
    } else {
      // One unreadable piece, such as "2.5" or "x2", rejects the whole equation.
      return std::nullopt;
    }
  }
  if (words.empty()) return std::nullopt;
  return text::join(words, " ");
}

}  // namespace tn::en::math
