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
inline constexpr std::string_view kStatusNotFound = "404 Not Found";
inline constexpr std::string_view kStatusMethodNotAllowed = "405 Method Not Allowed";
inline constexpr std::string_view kStatusContentTooLarge = "413 Content Too Large";
inline constexpr std::string_view kStatusHeadTooLarge = "431 Request Header Fields Too Large";
inline constexpr std::string_view kStatusServerError = "500 Internal Server Error";

struct Reply {
  std::string_view status;
  std::string_view contentType;
  // The body as blocks sent end to end (a speech reply: one block per chunk of speech, so that
  // it is never copied whole).
  std::vector<std::string> body;
  // The methods the path takes, sent as the Allow header when not empty (405 and OPTIONS).
  std::string_view allow = {};
  // The answer to HEAD: the head says the body's length, but the body is not sent.
  bool headOnly = false;
};

// "HTTP/1.1 <status>\r\nContent-Type: <type>\r\nContent-Length: <n>\r\nConnection: close\r\n\r\n",
// with "Allow: <allow>\r\n" before the Connection line when `allow` is not empty.
std::string replyHead(std::string_view status, std::string_view contentType, std::size_t bodyLength,
                      std::string_view allow = {});

// One sample as the PCM body writes it: x < 1 ? max(x, -1) * 32767 : 32767 (so NaN gives 32767),
// in 32-bit floating point, truncated toward zero.
std::int16_t pcmSample(float x);

// Signed 16-bit little-endian samples, two bytes per sample, in one pass.
std::string pcmBody(std::span<const float> samples);

}  // namespace corvane::server
