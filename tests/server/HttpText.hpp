#pragma once
// The texts of the speech server's wire format that the server tests send and expect.
#include <string>
#include <string_view>

namespace corvane::server::testing {

// A whole reply as the server lays it out.
inline std::string reply(std::string_view status, std::string_view type, const std::string& body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
inline const std::string kBadRequest = reply("400 Bad Request", "text/plain", "");
inline const std::string kModels = reply("200 OK", "application/json", R"({"data":[{"id":"rivaru"}]})");

// The secret the in-process servers of the tests are given, and its header line.
inline const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline std::string authorization(const std::string& secret = kSecret) {
  return "Authorization: Bearer " + secret + "\r\n";
}

// A speech request carrying `body` as its JSON and the secret in its head.
inline std::string speechRequest(const std::string& body, const std::string& secret = kSecret) {
  return "POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization(secret) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace corvane::server::testing
