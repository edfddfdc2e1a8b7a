#pragma once
// Turns text into the NeuTTS language model's token ids, from a "tokenizer.json" in the Hugging
// Face tokenizers layout: a regular expression cuts the text into pieces (the pre-tokenizer's
// "Split" pattern given under "Regex", else the GPT-2 default below), each piece's UTF-8 bytes
// become byte characters, adjacent symbols merge by rank, and the merged symbols are looked up in
// the vocabulary; a symbol missing from it is dropped. encode() never produces a special token:
// text holding one literally is encoded as ordinary characters. The id maps are readable so that
// the prompt builder resolves special tokens itself (added tokens first, then the vocabulary).
//
// Immutable after construction; safe to share between threads.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/foundation/TypedError.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/tts/common/ByteLevelBpe.hpp"

namespace vocastrand::neutts {

enum class NeuTtsTokenizerErrorKind { malformedTokenizerJson };

class NeuTtsTokenizerError : public ErrorFamily<NeuTtsTokenizerErrorKind> {
 public:
  // "Malformed tokenizer.json: " + detail.
  static NeuTtsTokenizerError malformedTokenizerJson(std::string detail);
  const std::string& detail() const noexcept { return detail_; }
  std::string textForm() const override;

 private:
  NeuTtsTokenizerError(Kind kind, std::string description, std::string detail);
  std::string detail_;
};

class NeuTtsBpeTokenizer {
 public:
  using TokenizerError = NeuTtsTokenizerError;
  using IdMap = std::unordered_map<std::string, int>;

  // The pre-split pattern used when the file names none (110 characters).
  static constexpr std::string_view defaultSplitPattern =
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

  // Reads and parses `tokenizerJson`. Throws the file error (std::filesystem::filesystem_error),
  // the JSON parse error (nlohmann::json::parse_error), the pattern's compile error
  // (std::invalid_argument) or TokenizerError::malformedTokenizerJson.
  explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJson);
  // The same from the file's text (the file error aside).
  static std::shared_ptr<const NeuTtsBpeTokenizer> fromJsonText(std::string_view json);

  std::vector<int> encode(std::string_view text) const;

  const IdMap& vocab() const noexcept { return vocab_; }
  const IdMap& addedTokens() const noexcept { return addedTokens_; }
  // The pre-split pattern in use: the root's "pre_tokenizer" when it is a "Split" with a "Regex"
  // pattern, else the first such member of its "pretokenizers", else defaultSplitPattern.
  const std::string& splitPattern() const noexcept { return splitPattern_; }

 private:
  struct FromText {};
  NeuTtsBpeTokenizer(FromText, std::string_view json);

  IdMap vocab_;
  IdMap addedTokens_;
  tts::MergeRanks mergeRank_;
  std::string splitPattern_;
  std::unique_ptr<text::IcuRegex> splitRegex_;
  tts::ByteCharacters byteChars_;
};

}  // namespace vocastrand::neutts
