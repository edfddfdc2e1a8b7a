/*
 * Builds the text of a reply's head, and turns float samples into the bytes of a speech body, one
 * pcmSample() call per sample.
 */
#include "server/HttpReply.hpp"

#include <algorithm>
#include <cstdint>

namespace corvane::server {

std::string replyHead(std::string_view status, std::string_view contentType, std::size_t bodyLength,
                      std::string_view allow) {
  std::string head;
  // The fixed text takes 75 bytes with Allow and a 64-bit length at most 20 digits, so 96 covers
  // both.
  head.reserve(96 + status.size() + contentType.size() + allow.size());
  head += "HTTP/1.1 ";
  head += status;
  head += "\r\nContent-Type: ";
  head += contentType;
  head += "\r\nContent-Length: ";
  head += std::to_string(bodyLength);
  if (!allow.empty()) {
    head += "\r\nAllow: ";
    head += allow;
  }
  head += "\r\nConnection: close\r\n\r\n";
  return head;
}

std::int16_t pcmSample(float x) {
  // Written as "less than 1" so that NaN takes the second branch.
  const float y = x < 1.0f ? std::max(x, -1.0f) * 32767.0f : 32767.0f;
  // The value lies within ±32767, so the cast cannot overflow: 0.5 gives 16383.5, then 16383.
  return static_cast<std::int16_t>(y);
}

std::string pcmBody(std::span<const float> samples) {
  std::string body(samples.size() * 2, '\0');
  char* out = body.data();
  for (float x : samples) {
    // Unsigned, so the shift brings in zeros: -16383 is 0xC001, written as 01 C0.
    const auto value = static_cast<std::uint16_t>(pcmSample(x));
    *out++ = static_cast<char>(value & 0xff);
    *out++ = static_cast<char>(value >> 8);
  }
  return body;
}

}  // namespace corvane::server
