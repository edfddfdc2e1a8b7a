#pragma once
// Which route a request takes, by its request line and (for speech) its body, and the reply of
// every route that is answered at once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/HttpReply.hpp"
#include "server/HttpRequest.hpp"

namespace corvane::server {

// The model list's body, 26 bytes.
inline constexpr std::string_view kModelList = R"({"data":[{"id":"rivaru"}]})";
// The one model, as GET /v1/models/rivaru answers it.
inline constexpr std::string_view kModel = R"({"id":"rivaru","object":"model","owned_by":"corvane"})";

// The methods each path takes, as the Allow header of a 405 or OPTIONS answer lists them.
inline constexpr std::string_view kModelsAllow = "GET, HEAD, OPTIONS";
inline constexpr std::string_view kSpeechAllow = "POST, OPTIONS";
inline constexpr std::string_view kServerAllow = "GET, HEAD, POST, OPTIONS";

// GET (or HEAD, the same without the body) /v1/models and /v1/models/rivaru.
struct ModelListRoute {
  bool headOnly = false;
};
struct ModelRoute {
  bool headOnly = false;
};
struct SpeechRoute {
  std::string input;
  std::optional<std::string> voice;  // none when absent or not a string
};
// A request line that is no HTTP/1 request, or a speech body that is not an object with a string
// "input": 400 with `message`.
struct BadRequestRoute {
  std::string message;
};
struct UnauthorizedRoute {};
// A speech request whose input is longer than the server speaks: answered 400 with
// textTooLongMessage, before any work.
struct TextTooLongRoute {
  std::size_t characters;
};
// OPTIONS on a path the server has: 200 with the methods it takes.
struct OptionsRoute {
  std::string_view allow;
};
// A path the server does not have (404), or one it has, asked with a method it does not take
// (405 with the methods it takes). `request` is the method and path, for the answer's message.
struct NotFoundRoute {
  std::string request;
};
struct MethodNotAllowedRoute {
  std::string request;
  std::string_view allow;
};
using Route = std::variant<ModelListRoute, ModelRoute, SpeechRoute, BadRequestRoute, UnauthorizedRoute, TextTooLongRoute,
                           OptionsRoute, NotFoundRoute, MethodNotAllowedRoute>;

// The most characters (Unicode scalars) one speech request's input may hold: about half an hour
// of speech, far beyond any reply a person listens to in one go, and the bound on what one
// request may cost the server in time and memory.
inline constexpr std::size_t kMaxInputCharacters = 20'000;

// The message of the 400 answer to a speech body that is not a JSON object with a string "input".
inline constexpr std::string_view kNoInputMessage =
    "The body must be a JSON object whose member \"input\" is the text to speak, as a string.";

// The deepest a speech body's JSON may nest (arrays and objects within one another); a speech
// request's own body nests 1 deep. Checked before the body is parsed (see JsonNesting.hpp).
inline constexpr std::size_t kMaxBodyNesting = 64;
// The message of the 400 answer to a body that nests deeper.
inline constexpr std::string_view kTooDeepMessage =
    "The body's JSON nests arrays and objects more than 64 deep; a speech request's body is one object.";

// The message of the 400 answer to an input of `characters` characters, over the limit.
std::string textTooLongMessage(std::size_t characters);

// Routes match by the request line's method (case-sensitive) and path (the target up to any "?",
// in origin or absolute form): GET and HEAD /v1/models, GET and HEAD /v1/models/rivaru, POST
// /v1/audio/speech, and OPTIONS on any of them (or "*"). A speech body must be a JSON object with
// at least one member whose "input" is a string of at most kMaxInputCharacters characters, nested
// at most kMaxBodyNesting deep. A
// speech request whose head does not carry `secret` (see carriesSecret) is unauthorized, whatever
// its body; the model list is open to everyone.
Route chooseRoute(std::string_view head, std::string_view body, std::string_view secret);

// The route when the head alone decides it, before any of the body is read: every route but a
// speech request that carries `secret` (the model list, another method or path, a speech request
// without the secret: 401). None: the body decides. So only the account's own clients can make the
// server hold a body.
std::optional<Route> routeByHead(std::string_view head, std::string_view secret);
// The route of a speech request that carries the secret (routeByHead decided nothing), by its body.
Route routeByBody(std::string_view body);

// The reply of every route but speech (none for a speech route): errors as a JSON object
// {"error":{"message":...,"type":...,"param":null,"code":...}}, the shape speech APIs answer with.
// `refusal` is the message of a 401.
std::optional<Reply> immediateReply(const Route& route, std::string_view refusal);
// The 500 answer to a synthesis that failed with `message`.
Reply serverErrorReply(std::string_view message);
// The answer to a request that the reader refused: a head (431) or body (413) over its limit, a
// broken chunked body (400); `message` says which.
Reply refusedRequestReply(RequestReader::Refusal why, std::string_view message);

}  // namespace corvane::server
