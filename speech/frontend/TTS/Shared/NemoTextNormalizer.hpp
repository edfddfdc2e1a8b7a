#pragma once
// The front end's typed entry to grammar normalization (nemo_tn_fst) for the seven grammar
// languages. Never fails: when the library gives nothing, the input comes back unchanged.
// Stateless; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vocastrand::frontend {

class NemoTextNormalizer {
 public:
  enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

  // The case whose code equals the text exactly ("de" → german; "DE", "en-US", "" → none).
  static std::optional<Language> language(std::string_view rawValue);
  // "en", "zh", "ja", "fr", "es", "de", "hi".
  static std::string_view rawValue(Language language);
  static bool isAvailable() { return true; }

  // The grammar-normalised text (whether or not it differs), or the input when the library
  // returns nothing.
  static std::string normalize(std::string_view text, Language language);

  // The library's result copied (ill-formed UTF-8 repaired to U+FFFD) and released at once, or
  // nothing when it returns NULL. A text holding a NUL byte is not handed over, since the library
  // would only see the part before it: nothing comes back.
  static std::optional<std::string> grammarResult(std::string_view text, Language language);
};

}  // namespace vocastrand::frontend
