#pragma once
// A SentencePiece unigram tokenizer read from the model's protobuf file without a protobuf
// library: only the vocabulary's token texts and their scores are kept. Encoding marks word
// starts with U+2581, segments the text with a Viterbi search over token scores and falls back to
// byte tokens ("<0xHH>") for characters no token covers. Token types are not read, so control and
// byte tokens match literal text like any other. Token texts are keyed in NFC, so a precomposed
// and a decomposed spelling of a text find the same token.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocastrand::tts::pockettts {

namespace SentencePieceProto {

struct Piece {
  std::string piece;
  float score = 0.0f;
  bool operator==(const Piece&) const = default;
};

class ParseError : public std::exception {
 public:
  enum class Kind { invalidData, unexpectedEnd, invalidUtf8 };
  explicit ParseError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // "SentencePiece model: invalid data" (or "unexpected end", "invalid UTF-8").
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

// Reads one varint at `offset` (advanced past it) from `bytes[0..count)`. At most 10 bytes; the
// tenth contributes only bit 63 and must end the varint (invalidData otherwise); running out of
// bytes is unexpectedEnd.
std::uint64_t readVarint(const std::uint8_t* bytes, std::size_t count, std::size_t& offset);

// The model's vocabulary entries in file order (every top-level field 1); empty data gives none.
std::vector<Piece> parse(std::string_view data);

}  // namespace SentencePieceProto

class SentencePieceTokenizer {
 public:
  static constexpr std::string_view metaSymbol = "\xE2\x96\x81";  // U+2581

  // Throws SentencePieceProto::ParseError unchanged.
  explicit SentencePieceTokenizer(std::string_view modelData);
  explicit SentencePieceTokenizer(std::vector<SentencePieceProto::Piece> entries);

  // The token ids of the text: spaces become U+2581, one more goes in front, then Viterbi. The
  // empty text gives none. Never fails; characters with neither a token nor byte tokens for all
  // their bytes are dropped. Ill-formed UTF-8 bytes are read as U+FFFD.
  std::vector<int> encode(std::string_view text) const;

  const std::vector<SentencePieceProto::Piece>& pieces() const noexcept { return entries_; }
  // The id of a token text (looked up in NFC; the higher id of two equivalent texts wins).
  std::optional<int> pieceToId(std::string_view text) const;
  // The longest token text as stored, in Unicode scalars (0 without a vocabulary).
  int maxPieceLength() const noexcept { return longestEntryScalars_; }
  std::optional<int> byteToId(std::uint8_t byte) const;
  // min(0, lowest score) - 10.
  float unknownScore() const noexcept { return unknownScore_; }

 private:
  std::vector<int> viterbiDecode(std::string_view text) const;
  // The byte tokens of one scalar's UTF-8 bytes in order, or none when any byte lacks a token.
  std::vector<int> byteFallbackIds(std::string_view scalar) const;

  // Hashing by string_view, so candidates are looked up without copies.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using TextMap = std::unordered_map<std::string, int, TextHash, std::equal_to<>>;

  // The keys as a byte trie: node 0 is the empty text, each edge one byte. Memory and set-up stay
  // linear in the keys' total length however long one key is, and a candidate that grows by a few
  // bytes is followed from its shorter form's node instead of being hashed whole again.
  static constexpr std::uint32_t noNode = 0xFFFFFFFFu;
  // The node reached from `node` by the bytes of `text`, or noNode when no key starts that way.
  std::uint32_t follow(std::uint32_t node, std::string_view text) const;
  void insertKey(std::string_view key, int id);

  std::vector<SentencePieceProto::Piece> entries_;
  TextMap idByKey_;
  std::unordered_map<std::uint64_t, std::uint32_t> trieEdges_;  // (node << 8 | byte) -> child
  std::vector<int> trieEntry_;  // per node: the id of the key ending there, -1 for none
  int longestEntryScalars_ = 0;
  std::vector<int> byteToId_;  // 256 entries, -1 where there is no byte token
  float unknownScore_ = -10.0f;
};

}  // namespace vocastrand::tts::pockettts
