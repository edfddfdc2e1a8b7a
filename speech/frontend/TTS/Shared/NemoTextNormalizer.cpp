/*
 * Maps languages to and from short codes and runs text through a C grammar library. Both
 * directions of the mapping use one table indexed by the enum's value, and normalize falls back to
 * its input whenever grammarResult yields nothing.
 */
#include "speech/frontend/TTS/Shared/NemoTextNormalizer.hpp"

#include <array>

#include "normalization/nemo.h"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Must stay in the order of the Language enum, since the index is the enum value: "ja" at index 2
// is japanese.
constexpr std::array<std::string_view, 7> kCodes = {"en", "zh", "ja", "fr", "es", "de", "hi"};

}  // namespace

std::optional<NemoTextNormalizer::Language> NemoTextNormalizer::language(std::string_view raw) {
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (kCodes[i] == raw) return static_cast<Language>(i);
  }
  return std::nullopt;
}

std::string_view NemoTextNormalizer::rawValue(Language language) { return kCodes[static_cast<std::size_t>(language)]; }

std::optional<std::string> NemoTextNormalizer::grammarResult(std::string_view text, Language language) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // A string_view need not end in NUL, so both arguments are copied to get C strings.
  const std::string input(text);
  const std::string code(rawValue(language));
  char* result = nemo_tn_fst(input.c_str(), code.c_str());
  if (result == nullptr) return std::nullopt;
  // The copy has to be made before the library's buffer is released on the next line.
  std::string copy = repairUtf8(result);
  nemo_free_string(result);
  return copy;
}

std::string NemoTextNormalizer::normalize(std::string_view text, Language language) {
  if (std::optional<std::string> result = grammarResult(text, language)) return std::move(*result);
  return std::string(text);
}

}  // namespace vocastrand::frontend
