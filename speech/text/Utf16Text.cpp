/*
 * Walks the UTF-8 text once, appending each decoded scalar as UTF-16 and recording its byte offset
 * for each unit, so a later lookup is one bounds-checked array read.
 */
#include "speech/text/Utf16Text.hpp"

#include <stdexcept>

#include "speech/text/Utf8.hpp"

namespace vocastrand::text {

Utf16Text::Utf16Text(std::string_view text) {
  offsets_.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar s = decodeScalar(text, i);
    units_.append(static_cast<UChar32>(s.value));
    offsets_.push_back(i);
    // A scalar above U+FFFF takes two UTF-16 units, so its offset is stored twice.
    if (s.value >= 0x10000) offsets_.push_back(i);
    i += s.length;
  }
  offsets_.push_back(text.size());
}

std::size_t Utf16Text::byteOffset(int32_t utf16Index) const {
  if (utf16Index < 0 || static_cast<std::size_t>(utf16Index) >= offsets_.size()) {
    throw std::out_of_range("UTF-16 index outside the text");
  }
  return offsets_[static_cast<std::size_t>(utf16Index)];
}

}  // namespace vocastrand::text
