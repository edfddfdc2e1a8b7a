#pragma once
// Which route a request takes: the model list, a speech request, or a bad request.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::server {

// The model list's body, 26 bytes.
inline constexpr std::string_view kModelList = R"({"data":[{"id":"rivaru"}]})";

struct ModelListRoute {};
struct SpeechRoute {
  std::string input;
  std::optional<std::string> voice;  // none when absent or not a string
};
struct BadRequestRoute {};
struct UnauthorizedRoute {};
using Route = std::variant<ModelListRoute, SpeechRoute, BadRequestRoute, UnauthorizedRoute>;

// Routes match by exact, case-sensitive prefix of the head: "GET /v1/models" and
// "POST /v1/audio/speech". A speech body must be a JSON object with at least one member whose
// "input" is a string. A speech request whose head does not carry `secret` (see carriesSecret)
// is unauthorized, whatever its body; the model list is open to everyone.
Route chooseRoute(std::string_view head, std::string_view body, std::string_view secret);

}  // namespace corvane::server
