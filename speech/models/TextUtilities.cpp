/*
 * Trims and splits text without copying: the results are views into the caller's characters, so
 * the text must outlive them.
 */
#include "speech/models/TextUtilities.hpp"

#include <cctype>

namespace vocastrand::models {

std::string_view trimmed(std::string_view text) {
  // The cast matters: std::isspace is undefined for negative values, which bytes above 0x7F become
  // where plain char is signed.
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find(separator, start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

}  // namespace vocastrand::models
