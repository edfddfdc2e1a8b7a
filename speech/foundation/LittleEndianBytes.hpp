#pragma once
// Little-endian numbers in binary files (the Mandarin front end's tables, model sidecars, voice
// files). Readers take the offset of a value the caller has already checked to lie inside the data;
// writers append to a byte string.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vocastrand::littleendian {

inline std::uint16_t u16(std::string_view data, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[offset]) |
                                    (static_cast<unsigned char>(data[offset + 1]) << 8));
}

inline std::uint32_t u32(std::string_view data, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[offset + i]);
  return value;
}

inline float f32(std::string_view data, std::size_t offset) { return std::bit_cast<float>(u32(data, offset)); }

inline void appendU16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

inline void appendU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void appendF32(std::string& out, float value) { appendU32(out, std::bit_cast<std::uint32_t>(value)); }

}  // namespace vocastrand::littleendian
