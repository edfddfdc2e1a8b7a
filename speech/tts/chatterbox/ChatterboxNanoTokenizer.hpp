#pragma once
// Chatterbox Nano's text tokenizer: GPT-2 byte-level BPE read from "vocab.json" (token text to id),
// "merges.txt" (one merge per line; a "#version" line is a header and takes no rank) and
// "added_tokens.json" (token content to id). encode() first cuts the text at added tokens (matched
// anywhere, longest first), splits the stretches between them with the GPT-2 word pattern, merges
// each word's byte characters by rank (one pair per round: the lowest rank, leftmost among equals)
// and looks the pieces up in the vocabulary; pieces missing from it are dropped. No unknown token,
// no lowercasing, no start or end token.
//
// Immutable after construction; safe to share between threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/text/IcuRegex.hpp"
#include "speech/tts/common/ByteLevelBpe.hpp"

namespace vocastrand::tts::chatterbox {

class ChatterboxNanoTokenizer {
 public:
  // The GPT-2 word pattern (ICU syntax).
  static constexpr std::string_view splitPattern =
      R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

  // Reads the three files. Throws the file error, the JSON parse error (nlohmann::json::parse_error),
  // or ChatterboxError::malformedAsset("<file name>: not an object") /
  // ("<file name>: non-integer id for '<key>'"). A carriage return ending a merges line is dropped.
  ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                          const std::filesystem::path& addedTokensURL);

  // Every vocabulary id, then every added-token id, must lie in 0 ..< embeddingRows; otherwise
  // ChatterboxError::malformedAsset("vocab id <id> for '<token>' outside 0..<<rows>") or
  // ("added-token id <id> for '<content>' outside 0..<<rows>").
  void validate(std::int64_t embeddingRows) const;

  std::vector<std::int64_t> encode(std::string_view text) const;

  // Prepares text for speaking: an empty text becomes a fixed sentence; otherwise a lowercase first
  // letter is capitalised, white space collapsed, nine punctuation replacements made (ellipsis to
  // ", ", ":" to ",", dashes to "-", " ," to ",", curly quotes to straight ones), trailing spaces
  // removed and a "." appended unless the text ends in ".", "!", "?", "-" or "," (or is empty).
  static std::string puncNorm(std::string_view text);

  const std::unordered_map<std::string, std::int64_t>& vocab() const noexcept { return vocab_; }
  // (content, id), longest content (in characters) first.
  const std::vector<std::pair<std::string, std::int64_t>>& addedTokens() const noexcept { return addedTokens_; }
  const MergeRanks& mergeRank() const noexcept { return mergeRank_; }

 private:
  std::unordered_map<std::string, std::int64_t> vocab_;
  std::vector<std::pair<std::string, std::int64_t>> addedTokens_;
  MergeRanks mergeRank_;
  std::shared_ptr<const text::IcuRegex> splitRegex_;
  ByteCharacters byteChars_;
};

}  // namespace vocastrand::tts::chatterbox
