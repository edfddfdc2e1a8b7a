#pragma once
// The polyphone model's catalogue ("POLYPHONIC_CHARS.txt"): the polyphonic characters and the
// closed, code-point-sorted list of reading labels (bopomofo with tone marks, exactly as the file
// spells them). A label's position is the index of its score in the model's output; a
// character's position in the sorted character list is the id fed to the model.
//
// File: UTF-8 lines "<hanzi><tab or space><bopomofo>"; blank lines and lines starting with "#"
// are skipped.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/foundation/TypedError.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"

namespace vocastrand::frontend {

enum class MandarinPolyphoneCatalogLoadErrorKind { malformed };

class MandarinPolyphoneCatalogLoadError : public ErrorFamily<MandarinPolyphoneCatalogLoadErrorKind> {
 public:
  // "POLYPHONIC_CHARS.txt parse error: <detail>"
  static MandarinPolyphoneCatalogLoadError malformed(std::string detail);
  std::string textForm() const override { return TextForm("malformed").field("", detail_).str(); }

 private:
  MandarinPolyphoneCatalogLoadError(Kind kind, std::string description, std::string detail)
      : ErrorFamily(kind, std::move(description)), detail_(std::move(detail)) {}
  std::string detail_;
};

struct MandarinPolyphoneCatalog {
  using LoadError = MandarinPolyphoneCatalogLoadError;
  template <class Value>
  using ByCharacter = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  std::vector<std::string> chars;               // distinct characters, code-point order
  std::vector<std::string> labels;              // distinct labels, code-point order
  ByCharacter<std::vector<int>> candidatesByChar;  // label indices in file order, no repeats
  ByCharacter<int> charIndex;                   // position in `chars`

  MandarinPolyphoneCatalog() = default;
  // Parses the file's text; throws LoadError::malformed.
  explicit MandarinPolyphoneCatalog(std::string_view text);
  // Reads the file (read errors pass unchanged) and parses it.
  static MandarinPolyphoneCatalog load(const std::filesystem::path& file);

  const std::vector<int>* candidates(std::string_view character) const;
  std::optional<std::string> bopomofo(int label) const;
  std::optional<std::string> bopomofoDigitForm(int label) const;
  // A trailing tone mark (ˊ ˇ ˋ ˙) as a digit; no mark means tone 1; a trailing digit stays.
  static std::string toneDigitForm(std::string_view label);
};

}  // namespace vocastrand::frontend
