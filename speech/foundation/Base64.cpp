/*
 * Decodes base64 in two passes: a table built at compile time turns the text into 6-bit digits and
 * drops unknown characters, then each group of four digits becomes up to three bytes.
 */
#include "speech/foundation/Base64.hpp"

#include <array>
#include <string>

namespace vocastrand {

namespace {

// One above the largest digit value, 63, so it can't be mistaken for a digit.
constexpr int padding = 64;
constexpr int unknown = -1;

constexpr std::array<int, 256> decodingTable() {
  std::array<int, 256> table{};
  for (int& entry : table) entry = unknown;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  table[static_cast<unsigned char>('=')] = padding;
  return table;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64IgnoringUnknown(std::string_view text) {
  static constexpr auto table = decodingTable();
  std::vector<int> digits;
  digits.reserve(text.size());
  for (char c : text) {
    const int value = table[static_cast<unsigned char>(c)];
    if (value != unknown) digits.push_back(value);
  }
  if (digits.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 4 * 3);
  for (std::size_t q = 0; q < digits.size(); q += 4) {
    const bool last = q + 4 == digits.size();
    const int a = digits[q], b = digits[q + 1], c = digits[q + 2], d = digits[q + 3];
    if (a == padding || b == padding) return std::nullopt;
    if (c == padding && d != padding) return std::nullopt;
    // Ensures that the two breaks below can leave the loop only in the final group.
    if ((c == padding || d == padding) && !last) return std::nullopt;
    // For "TWE=" the digits are 19, 22, 4 and padding: 19 << 2 | 22 >> 4 gives 77, the next byte
    // is 97, and the loop ends.
    bytes.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
    if (c == padding) break;
    bytes.push_back(static_cast<std::uint8_t>(((b & 0xF) << 4) | (c >> 2)));
    if (d == padding) break;
    bytes.push_back(static_cast<std::uint8_t>(((c & 0x3) << 6) | d));
  }
  return bytes;
}

}  // namespace vocastrand
