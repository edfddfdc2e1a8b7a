/*
 * Implements the C entry points: the language code is resolved first, then the text is validated,
 * normalized and copied out. Unusable input gives NULL, and the caller owns each non-null result
 * of nemo_tn_fst.
 */
#include "normalization/src/interface.hpp"

#include <cstring>

#include "normalization/nemo.h"
#include "normalization/src/fst/store.hpp"
#include "normalization/src/utf8.hpp"

namespace nemo {

std::optional<std::string_view> read_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  // The view borrows the caller's buffer, which must outlive its use.
  const std::string_view view(text);
  if (!utf8::valid(view)) return std::nullopt;
  return view;
}

char* hand_out(std::string_view result) {
  // A C caller would take an inner NUL for the end and lose the rest.
  if (result.find('\0') != std::string_view::npos) return nullptr;
  char* copy = new char[result.size() + 1];
  std::memcpy(copy, result.data(), result.size());
  copy[result.size()] = '\0';
  return copy;
}

}  // namespace nemo

extern "C" {

char* nemo_tn_fst(const char* text, const char* language) {
  if (language == nullptr) return nullptr;
  fst::Language* grammars = fst::find_language(language);
  if (grammars == nullptr) return nullptr;
  return nemo::run_text_function(text, [&](std::string_view input) { return fst::normalize_with(*grammars, input); });
}

const char* nemo_version(void) {
  static const char kVersion[] = "0.3.0";
  return kVersion;
}

// Must stay delete[], to match the new[] in hand_out.
void nemo_free_string(char* text) { delete[] text; }

}  // extern "C"
