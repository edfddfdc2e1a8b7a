#pragma once
// The server's replies on the wire and the PCM body of a speech reply.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

inline constexpr std::string_view kStatusOK = "200 OK";
inline constexpr std::string_view kStatusBadRequest = "400 Bad Request";
inline constexpr std::string_view kStatusUnauthorized = "401 Unauthorized";
inline constexpr std::string_view kStatusServerError = "500 Internal Server Error";

struct Reply {
  std::string_view status;
  std::string_view contentType;
  // The body as blocks sent end to end (a speech reply: one block per chunk of speech, so that
  // it is never copied whole).
  std::vector<std::string> body;
};

// "HTTP/1.1 <status>\r\nContent-Type: <type>\r\nContent-Length: <n>\r\nConnection: close\r\n\r\n"
std::string replyHead(std::string_view status, std::string_view contentType, std::size_t bodyLength);

// One sample as the PCM body writes it: x < 1 ? max(x, -1) * 32767 : 32767 (so NaN gives 32767),
// in 32-bit floating point, truncated toward zero.
std::int16_t pcmSample(float x);

// Signed 16-bit little-endian samples, two bytes per sample, in one pass.
std::string pcmBody(std::span<const float> samples);

}  // namespace corvane::server
