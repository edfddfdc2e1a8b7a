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

// A speech request carrying `body` as its JSON.
inline std::string speechRequest(const std::string& body) {
  return "POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace corvane::server::testing
