/*
 * Checks how a decoder turns 16-bit little-endian bytes into float samples when reads split a
 * sample. An odd byte is carried into the next append, so the calls on one decoder must follow the
 * order of the stream. An append that completes no sample returns null.
 */
#include "player/StreamDecoder.hpp"

#include <gtest/gtest.h>

namespace corvane::player {
namespace {

const auto format = platform::audio::standardFormat(24000, 1);

std::vector<float> samplesOf(const platform::audio::AudioPCMBuffer& buffer) {
  return {channelData(buffer, 0), channelData(buffer, 0) + buffer.frameLength()};
}

TEST(StreamDecoderTest, OddReadsNeverShiftASampleByAByte) {
  // Samples 1, -2, 0x4000, -32768 as little-endian bytes, read as 3, then 1, then 4 bytes.
  const std::string bytes("\x01\x00\xfe\xff\x00\x40\x00\x80", 8);
  StreamDecoder decoder(format);
  auto first = decoder.append(bytes.substr(0, 3));
  // Three bytes hold sample 1 and the low byte fe of the next; the following read brings ff, and
  // fffe is -2.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(samplesOf(*first), (std::vector<float>{1.0f / 32768}));
  EXPECT_EQ(decoder.carried(), 1u);
  auto second = decoder.append(bytes.substr(3, 1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(samplesOf(*second), (std::vector<float>{-2.0f / 32768}));
  EXPECT_EQ(decoder.carried(), 0u);
  auto third = decoder.append(bytes.substr(4, 4));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(samplesOf(*third), (std::vector<float>{0.5f, -1.0f}));
}

TEST(StreamDecoderTest, ALoneByteWaitsForItsPartner) {
  StreamDecoder decoder(format);
  EXPECT_EQ(decoder.append(std::string("\xff", 1)), nullptr);
  EXPECT_EQ(decoder.carried(), 1u);
  // An empty read must keep the carried ff, or 7f could not complete 7fff, which is 32767.
  EXPECT_EQ(decoder.append(""), nullptr);
  auto buffer = decoder.append(std::string("\x7f", 1));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(samplesOf(*buffer), (std::vector<float>{32767.0f / 32768}));
}

TEST(StreamDecoderTest, EachReadBecomesExactlyOneBuffer) {
  StreamDecoder decoder(format);
  // 9603 bytes make 4801 samples and one byte over.
  const std::string read(4801 * 2 + 1, '\0');
  auto buffer = decoder.append(read);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->frameLength(), 4801u);
  EXPECT_EQ(buffer->frameCapacity(), 4801u);
  EXPECT_EQ(decoder.carried(), 1u);
}

}  // namespace
}  // namespace corvane::player
