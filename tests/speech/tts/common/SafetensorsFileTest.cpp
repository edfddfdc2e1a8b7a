/*
 * Builds small safetensors files in memory and parses them, checking both the values read back and
 * the error raised for bad spans. One helper assembles the bytes, so each test supplies only a
 * JSON header and the raw data.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "speech/tts/common/SafetensorsFile.hpp"

namespace {

using vocastrand::tts::SafetensorsError;
using vocastrand::tts::SafetensorsFile;
using Kind = SafetensorsError::Kind;

// Lays out the length of the header as 8 little-endian bytes, then the header, then the data. The
// data_offsets in a header count from the start of the data.
std::string container(const std::string& header, const std::string& data) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  return bytes + header + data;
}

TEST(SafetensorsFileTest, ReadsTensorsInsideTheFile) {
  std::string data;
  for (float value : {1.5f, -2.0f}) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) data += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  // The explicit length keeps the zero bytes, at which a plain literal would end. Read as
  // little-endian this is 0x8000000000000005, so the sign bit must survive the read.
  data += std::string("\x05\x00\x00\x00\x00\x00\x00\x80", 8);
  const std::string header =
      R"({"f": {"dtype": "F32", "shape": [2.0], "data_offsets": [0, 8]}, "i": {"dtype": "I64", "shape": [1], "data_offsets": [8, 16]}})";
  const auto file = SafetensorsFile::parse(container(header, data));
  const auto& f = file.tensors().at("f");
  // The parsed offset counts from the start of the file: 8 length bytes, the header, then 0.
  EXPECT_EQ(f.byteOffset, static_cast<std::int64_t>(8 + header.size()));
  EXPECT_EQ(f.shape, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(file.floats(f), (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(file.firstInt64(file.tensors().at("i")), static_cast<std::int64_t>(0x8000000000000005ULL));
  // A counter read of a 4-byte tensor is refused instead of reading past it.
  try {
    (void)file.firstInt64(f.byteCount == 8 ? vocastrand::tts::SafetensorsTensor{"I64", {1}, f.byteOffset + 4, 4} : f);
    FAIL() << "read";
  } catch (const SafetensorsError& error) {
    EXPECT_EQ(error.kind(), Kind::shortTensor);
    EXPECT_EQ(error.expected(), 8);
    EXPECT_EQ(error.actual(), 4);
  }
}

TEST(SafetensorsFileTest, RefusesSpansOutsideTheFile) {
  // The sign is judged even for values no 64-bit integer can hold: 1e300 counts as overflow, but
  // -1e300 as a negative offset.
  const std::pair<std::string, Kind> cases[] = {
      {R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [-8, 4]}})", Kind::negativeOffset},
      {R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 9223372036854775807]}})", Kind::tensorOverflows},
      {R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 1e300]}})", Kind::tensorOverflows},
      {R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [-1e300, -1e299]}})", Kind::negativeOffset},
  };
  for (const auto& [header, kind] : cases) {
    try {
      SafetensorsFile::parse(container(header, std::string(8, '\0')));
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << header;
    } catch (const SafetensorsError& error) {
      EXPECT_EQ(error.kind(), kind) << header;
      EXPECT_EQ(error.tensorName(), "a");
    }
  }
}

}  // namespace
