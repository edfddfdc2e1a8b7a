#pragma once
// Which route a request takes: the model list, a speech request, or a bad request.

#include <cstddef>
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
// A speech request whose input is longer than the server speaks: answered 400 with
// textTooLongMessage, before any work.
struct TextTooLongRoute {
  std::size_t characters;
};
using Route = std::variant<ModelListRoute, SpeechRoute, BadRequestRoute, UnauthorizedRoute, TextTooLongRoute>;

// The most characters (Unicode scalars) one speech request's input may hold: about half an hour
// of speech, far beyond any reply a person listens to in one go, and the bound on what one
// request may cost the server in time and memory.
inline constexpr std::size_t kMaxInputCharacters = 20'000;

// The body of the 400 answer to an input of `characters` characters, over the limit.
std::string textTooLongMessage(std::size_t characters);

// Routes match by exact, case-sensitive prefix of the head: "GET /v1/models" and
// "POST /v1/audio/speech". A speech body must be a JSON object with at least one member whose
// "input" is a string of at most kMaxInputCharacters characters. A speech request whose head does
// not carry `secret` (see carriesSecret) is unauthorized, whatever its body; the model list is open
// to everyone.
Route chooseRoute(std::string_view head, std::string_view body, std::string_view secret);

// The route when the head alone decides it, before any of the body is read: every route but a
// speech request that carries `secret` (the model list, another method or path: 400, a speech
// request without the secret: 401). None: the body decides. So only the account's own clients can
// make the server hold a body.
std::optional<Route> routeByHead(std::string_view head, std::string_view secret);
// The route of a speech request that carries the secret (routeByHead decided nothing), by its body.
Route routeByBody(std::string_view body);

}  // namespace corvane::server
