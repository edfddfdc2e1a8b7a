#include "speech/tts/common/ByteLevelBpe.hpp"

#include <limits>

namespace vocastrand::tts {
namespace {

// Has no four-byte form, so it holds only up to U+FFFF; the table needs no more than U+0143.
// U+0100 becomes the bytes C4 80.
std::string utf8(char32_t codePoint) {
  std::string text;
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return text;
}

bool standsForItself(int byte) {
  return (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
}

}  // namespace

ByteCharacters bytesToUnicode() {
  ByteCharacters table;
  char32_t next = 0x100;
  for (int byte = 0; byte < 256; ++byte) {
    // `next` advances only for bytes that need a substitute: bytes 0 to 32 take U+0100 to U+0120,
    // so a space becomes U+0120.
    table[byte] = utf8(standsForItself(byte) ? static_cast<char32_t>(byte) : next++);
  }
  return table;
}

std::vector<std::string> mapBytes(std::string_view piece, const ByteCharacters& table) {
  std::vector<std::string> symbols;
  symbols.reserve(piece.size());
  // Where char is signed, byte 0xC3 would be a negative index without the cast.
  for (char byte : piece) symbols.push_back(table[static_cast<unsigned char>(byte)]);
  return symbols;
}

std::vector<std::string> bpe(std::vector<std::string> symbols, const MergeRanks& ranks) {
  std::string key;
  while (symbols.size() >= 2) {
    int bestRank = std::numeric_limits<int>::max();
    std::size_t best = symbols.size();
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      key.assign(symbols[i]).append(1, ' ').append(symbols[i + 1]);
      const auto found = ranks.find(key);
      // The first ranked pair is taken whatever its rank, so even the largest int counts as a
      // rank.
      if (found != ranks.end() && (best == symbols.size() || found->second < bestRank)) {
        bestRank = found->second;
        best = i;
      }
    }
    if (best == symbols.size()) break;
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return symbols;
}

}  // namespace vocastrand::tts
