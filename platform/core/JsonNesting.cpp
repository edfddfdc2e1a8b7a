#include "platform/core/JsonNesting.hpp"

namespace platform {

bool jsonNestsWithin(std::string_view text, std::size_t most) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote or a backslash among them, ends nothing
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > most) return false;
        break;
      case ']':
      case '}':
        // A closing bracket too many is the parser's to refuse; the count never goes below 0.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace platform
