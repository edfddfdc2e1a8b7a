#pragma once
// The multilingual Chatterbox text tokenizer: BPE over Unicode scalars (no byte mapping) from a
// file of the common "tokenizer.json" layout. encode() lower-cases and NFKD-decomposes the text,
// puts the "[<language>]" tag in front, writes every space as "[SPACE]", cuts the text at added
// tokens (matched only where a "[" starts), splits the stretches between them into runs of word
// characters and runs of other non-space characters, and BPE-merges each run.
//
// Immutable after construction; may be used from any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vocastrand::text {
class IcuRegex;
}

namespace vocastrand::tts::chatterbox {

class ChatterboxTokenizer {
 public:
  // Reads and parses the file. Throws the file system's error, nlohmann::json's parse error, or
  // ChatterboxError::malformedAsset for a file without "model"."vocab", a non-integer id or a
  // malformed added-token entry.
  explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);
  // The same from the file's text.
  static ChatterboxTokenizer fromJson(std::string_view json);
  ~ChatterboxTokenizer();
  ChatterboxTokenizer(ChatterboxTokenizer&&) noexcept;
  ChatterboxTokenizer& operator=(ChatterboxTokenizer&&) noexcept;

  // Every vocabulary id, added-token id and the [UNK] id must lie in 0 ..< embeddingRows;
  // otherwise ChatterboxError::malformedAsset naming the first offender.
  void validate(std::int64_t embeddingRows) const;

  // Punctuation normalisation: capitalised first letter, collapsed white space, twelve
  // replacements, a sentence ender at the end.
  static std::string puncNorm(std::string_view text);

  // The ids of the text in the language `languageId` (without the start and stop text tokens).
  std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;

  const std::unordered_map<std::string, std::int64_t>& vocab() const noexcept { return vocab_; }
  // (content, id), longest content first; equal lengths keep the file's order.
  const std::vector<std::pair<std::string, std::int64_t>>& addedTokens() const noexcept { return addedTokens_; }
  const std::unordered_map<std::string, std::int64_t>& mergeRank() const noexcept { return mergeRank_; }
  std::int64_t unkId() const noexcept { return unkId_; }

 private:
  ChatterboxTokenizer() = default;
  void load(std::string_view json);
  std::vector<std::int64_t> bpe(std::string_view word) const;

  std::unordered_map<std::string, std::int64_t> vocab_;
  std::vector<std::pair<std::string, std::int64_t>> addedTokens_;
  std::unordered_map<std::string, std::int64_t> mergeRank_;
  std::int64_t unkId_ = 1;
  std::unique_ptr<text::IcuRegex> splitRegex_;
};

}  // namespace vocastrand::tts::chatterbox
