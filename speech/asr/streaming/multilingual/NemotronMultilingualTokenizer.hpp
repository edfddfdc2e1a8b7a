#pragma once
// Token ids of the multilingual Nemotron models to text: the vocabulary tokenizer's pieces with the
// language-tag tokens (pieces such as "<fr>") left out of the text, and the first tag reported as
// the detected language. Immutable after construction; shared by recognizers, safe on any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/streaming/Tokenizer.hpp"

namespace vocastrand::asr::streaming {

struct NemotronMultilingualDecoded {
  std::string text;
  // The first decoded tag's code without its angle brackets (possibly empty); absent without one.
  std::optional<std::string> detectedLanguage;
  bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
 public:
  // Reads the vocabulary with Tokenizer(vocabPath) and passes its errors on unchanged.
  NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);
  NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds);

  // Joins the pieces of the ids that are not tags (ids without a piece add nothing), turns every
  // "▁" into a space, trims space separators and tabs at both ends and collapses runs of spaces.
  NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
  // The id's piece exactly as in the vocabulary.
  std::optional<std::string> rawToken(std::int64_t id) const { return base_.piece(id); }
  // The tag id whose piece is "<" + code + ">" (exact, case-sensitive); ids outside the tag set
  // are never answered.
  std::optional<std::int64_t> langTagTokenId(std::string_view language) const;
  // "<xx>" gives "xx" (one pair only; "<>" gives ""); any other text comes back unchanged.
  static std::string stripAngleBrackets(std::string_view text);

  const Tokenizer& base() const noexcept { return base_; }
  const std::set<std::int64_t>& langTagTokenIds() const noexcept { return langTagTokenIds_; }

 private:
  Tokenizer base_;
  std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace vocastrand::asr::streaming
