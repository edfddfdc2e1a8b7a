#pragma once
// Protobuf wire-format pieces for writing model files by hand in tests and benchmarks (SentencePiece
// models): varints, length-delimited fields and 32-bit float fields.
#include <bit>
#include <cstdint>
#include <string>

namespace testsupport::protobuf {

inline std::string varint(std::uint64_t value) {
  std::string out;
  do {
    auto byte = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
    if (value) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value);
  return out;
}

inline std::string lengthDelimited(int field, const std::string& payload) {
  return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(payload.size()) + payload;
}

inline std::string fixed32(int field, float value) {
  std::string out = varint(static_cast<std::uint64_t>(field) << 3 | 5);
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace testsupport::protobuf
