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
// An error reply: {"error":{"message":...,"type":...,"param":null,"code":...}} as JSON, with
// `message` as it stands inside the JSON string (escapes written out) and `code` as JSON (null or
// a quoted string); `allow` adds the Allow header.
inline std::string errorReply(std::string_view status, const std::string& message,
                              std::string_view type = "invalid_request_error", std::string_view code = "null",
                              std::string_view allow = "") {
  const std::string body = R"({"error":{"message":")" + message + R"(","type":")" + std::string(type) +
                           R"(","param":null,"code":)" + std::string(code) + "}}";
  std::string whole = reply(status, "application/json", body);
  if (!allow.empty()) whole.insert(whole.find("Connection: close"), "Allow: " + std::string(allow) + "\r\n");
  return whole;
}
// The answer to a speech body that is no JSON object with a string "input".
inline const std::string kBadRequest = errorReply(
    "400 Bad Request", R"(The body must be a JSON object whose member \"input\" is the text to speak, as a string.)");
inline const std::string kModels = reply("200 OK", "application/json", R"({"data":[{"id":"rivaru"}]})");
// A path the server does not have, asked as `request` ("GET /x").
inline std::string notFound(const std::string& request) {
  return errorReply("404 Not Found", "This server has no " + request + ".", "invalid_request_error", R"("unknown_url")");
}
// A path the server has, asked with a method it does not take.
inline std::string notAllowed(const std::string& request, std::string_view allow) {
  return errorReply("405 Method Not Allowed", "This server has no " + request + "; the path takes " + std::string(allow) + ".",
                    "invalid_request_error", R"("method_not_allowed")", allow);
}
// A failed synthesis, with the error's text form as it stands in the JSON string.
inline std::string serverError(const std::string& message) {
  return errorReply("500 Internal Server Error", message, "server_error");
}
inline const std::string kHeadTooLong =
    errorReply("431 Request Header Fields Too Large", "The request's head is longer than 65536 bytes.");
inline const std::string kBodyTooLong = errorReply("413 Content Too Large", "The request's body is longer than 8388608 bytes.");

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
