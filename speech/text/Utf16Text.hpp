#pragma once
// A UTF-8 text seen as ICU's UTF-16, with the map from every UTF-16 index back to the UTF-8 byte
// offset it stands for. ICU reports positions in UTF-16 units; the front end works in UTF-8
// bytes. Ill-formed bytes become one U+FFFD unit each, so the map always covers the original
// bytes exactly.

#include <cstddef>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace vocastrand::text {

class Utf16Text {
 public:
  explicit Utf16Text(std::string_view text);

  const icu::UnicodeString& units() const noexcept { return units_; }
  // UTF-8 byte offset of a UTF-16 index (0..length). An index inside a surrogate pair maps to
  // the start of its scalar.
  std::size_t byteOffset(int32_t utf16Index) const;

 private:
  icu::UnicodeString units_;
  std::vector<std::size_t> offsets_;
};

}  // namespace vocastrand::text
