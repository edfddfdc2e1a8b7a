#pragma once
// What the SSML reader finds and returns: recognised tags, phonetic overrides and the result of
// one pass over a text.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vocastrand::frontend {

struct SSMLParsedTag {
  struct Phoneme {
    std::string alphabet;
    std::string ph;
    std::string content;
  };
  struct Sub {
    std::string alias;
    std::string content;
  };
  struct SayAs {
    std::string interpretAs;
    std::optional<std::string> format;  // absent when the tag has no format attribute
    std::string content;
  };
  using TagType = std::variant<Phoneme, Sub, SayAs>;

  TagType type;
  // UTF-8 byte range of the whole tag in the input, from its "<" to the end of its closing tag.
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct TtsPhoneticOverride {
  // Zero-based index, in the returned text, of the word that the tag's content starts.
  int wordIndex = 0;
  // The ph value cut into phoneme tokens (at spaces when it holds one, else one token).
  std::vector<std::string> tokens;
  // The ph value exactly as read, one string per Unicode scalar.
  std::vector<std::string> scalarTokens;
  // The ph value exactly as read.
  std::string raw;
  // The tag's content, trimmed of spaces and tabs.
  std::string word;

  bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
  std::string text;
  std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending by wordIndex
};

}  // namespace vocastrand::frontend
