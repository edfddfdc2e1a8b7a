#pragma once
// A word bigram language model read from an ARPA back-off file: only the "\1-grams:" and
// "\2-grams:" sections are kept, in natural-log units (the file's base-10 values times ln 10).
// A word scores its bigram after the previous word when there is one, else the previous word's
// unigram back-off plus its own unigram (or unkLogProb when it has none). No back-off beyond one
// level; sentence markers are ordinary words. Loading streams the file in 64 KiB chunks; a line
// whose probability is not a finite number ("nan", "inf" and values beyond the float range
// included), or that is not valid UTF-8, is skipped with the warning "Skipping malformed ARPA
// line: <line>" (category "ARPALanguageModel"); a back-off that is not a finite number counts as
// none. Immutable once loaded.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::asr::ctc {

enum class ARPAErrorKind { cannotOpen };

class ARPAError : public ErrorFamily<ARPAErrorKind> {
 public:
  // "Cannot open ARPA file: <path>".
  static ARPAError cannotOpen(const std::filesystem::path& file);
  const std::filesystem::path& file() const noexcept { return file_; }
  std::string textForm() const override;

 private:
  ARPAError(Kind kind, std::string description, std::filesystem::path file)
      : ErrorFamily(kind, std::move(description)), file_(std::move(file)) {}
  std::filesystem::path file_;
};

struct ARPALanguageModel {
  struct Entry {
    float logProb = 0;
    float backoff = 0;  // 0 when the line has none
    bool operator==(const Entry&) const = default;
  };

  static constexpr float log10ToNat = 2.3025851F;
  static constexpr float unkLogProb = -23.026F;

  std::unordered_map<std::string, Entry> unigrams;
  std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

  // Throws ARPAError::cannotOpen when the file cannot be opened for reading.
  static ARPALanguageModel load(const std::filesystem::path& file);

  float score(const std::string& word, const std::optional<std::string>& previous = std::nullopt) const;
};

}  // namespace vocastrand::asr::ctc
