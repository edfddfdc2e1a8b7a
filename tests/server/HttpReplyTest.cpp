/*
 * Pins the exact bytes of the server's answers: the head that replyHead lays out and the PCM body
 * made from float samples. pcmSample is checked one value at a time and pcmBody as hex text, which
 * keeps a failed comparison of unprintable bytes readable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "server/HttpReply.hpp"

namespace corvane::server {
namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned char because a negative char would give a negative index into
  // digits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(HttpReplyTest, TheHeadIsLaidOutByteForByte) {
  EXPECT_EQ(replyHead(kStatusOK, "application/json", 26),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 26\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(replyHead(kStatusBadRequest, "text/plain", 0),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(replyHead(kStatusServerError, "text/plain", 1234567),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 1234567\r\n"
            "Connection: close\r\n\r\n");
  // The optional fourth argument adds an Allow line, placed before Connection; the calls above
  // leave it out and get no such line.
  EXPECT_EQ(replyHead(kStatusMethodNotAllowed, "application/json", 12, "POST, OPTIONS"),
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
            "Allow: POST, OPTIONS\r\nConnection: close\r\n\r\n");
}

TEST(HttpReplyTest, SamplesBecomeSixteenBitValuesTruncatedTowardZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Samples are limited to -1..1 and scaled by 32767, so -1 gives -32767 and -32768 does not
  // occur. NaN comes out as the top value, like plus infinity.
  const struct {
    float sample;
    std::int16_t value;
    std::string bytes;
  } cases[] = {
      {1.0f, 32767, "FF 7F"},
      {-1.0f, -32767, "01 80"},
      {-3.5f, -32767, "01 80"},
      {0.5f, 16383, "FF 3F"},   // 16383.5 truncated
      {-0.5f, -16383, "01 C0"},  // -16383.5 truncated toward zero
      {nan, 32767, "FF 7F"},
      {inf, 32767, "FF 7F"},
      {-inf, -32767, "01 80"},
      {2.0f, 32767, "FF 7F"},
      {0.0f, 0, "00 00"},
      {-0.0f, 0, "00 00"},
      {1.0f / 32767.0f, 1, "01 00"},
      {0.99999f, 32766, "FE 7F"},  // 32766.67 in float, truncated
      {std::nextafter(1.0f, 0.0f), 32766, "FE 7F"},
      {-0.00002f, 0, "00 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcmSample(c.sample), c.value) << c.sample;
    const float one[] = {c.sample};
    EXPECT_EQ(hex(pcmBody(one)), c.bytes) << c.sample;
  }
}

TEST(HttpReplyTest, ThePcmBodyHoldsTwoLittleEndianBytesPerSampleInOrder) {
  const std::vector<float> samples = {0.5f, -1.0f, 1.0f, 0.0f, 0.25f};
  // The last sample shows the byte order: 0.25 * 32767 = 8191.75, cut to 8191 = 0x1FFF, is written
  // low byte first as FF 1F.
  EXPECT_EQ(hex(pcmBody(samples)), "FF 3F 01 80 FF 7F 00 00 FF 1F");
  EXPECT_EQ(pcmBody(std::vector<float>{}), "");
  const std::vector<float> many(48000, 0.1f);
  EXPECT_EQ(pcmBody(many).size(), 96000u);
}

}  // namespace
}  // namespace corvane::server
