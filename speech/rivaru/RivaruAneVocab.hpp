#pragma once
// The phoneme vocabulary: one-character phoneme symbols to the model's token ids, read from the
// repository's flat "vocab.json", and the encoder that turns one phoneme chunk into input ids
// (begin token, the known phonemes' ids, end token).
//
// Symbols compare under Unicode canonical equivalence: keys are stored in NFC, and each scalar of
// an encoded string is looked up as a one-scalar character in NFC. A key of several scalars (a
// letter with a combining mark) is therefore matched only by a single canonically equivalent
// scalar. The value is immutable and safe to share between threads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocastrand::rivaru {

class RivaruAneVocab {
 public:
  using Map = std::unordered_map<std::string, std::int32_t>;

  // Wraps a ready map; keys are taken in NFC (of two canonically equal keys one wins).
  explicit RivaruAneVocab(const Map& map);

  // Reads a vocab.json file. Members whose key is not exactly one character (extended grapheme
  // cluster) or whose value is not an integral number within Int32 are skipped. Throws
  // RivaruAneError::vocabMissing when the file does not exist, the file-system error when it
  // cannot be read, nlohmann::json::parse_error when it is not JSON, and
  // RivaruAneError::vocabParseFailed(url, "expected top-level JSON object") when the top level is
  // not an object.
  static RivaruAneVocab load(const std::filesystem::path& url);

  // Unicode scalars of a phoneme string: the length the limit, the voice-pack row and the
  // manager's chunking measure.
  static int phonemeLength(std::string_view phonemes);

  // 0, the ids of the known scalars in order (unknown ones dropped), 0. Throws
  // RivaruAneError::phonemeSequenceTooLong(count) when the string has more than 510 scalars.
  std::vector<std::int32_t> encode(std::string_view phonemes) const;

  // Symbol (NFC) to id.
  const Map& map() const noexcept { return map_; }

 private:
  std::int32_t const* find(char32_t scalar) const;

  Map map_;
  // Keys that are one scalar in NFC, by that scalar: the encoder's look-up table.
  std::unordered_map<char32_t, std::int32_t> byScalar_;
};

}  // namespace vocastrand::rivaru
