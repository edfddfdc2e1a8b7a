/*
 * Sorts a request into one Route and turns each Route but speech into its Reply. The server asks
 * routeByHead as soon as the head is whole, and calls routeByBody only when that decides nothing.
 * immediateReply then builds the answer, while a speech route goes on to the engine. Failures,
 * including those of the request reader and of synthesis, go through errorReply, so they share one
 * JSON shape. Nothing here keeps state between calls, and the routes own copies of the request
 * text they need, since the server drops the request's bytes before it builds the reply.
 */
#include "server/Routes.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/core/JsonMembers.hpp"
#include "platform/core/JsonNesting.hpp"
#include "server/ServerSecret.hpp"
#include "speech/text/Utf8.hpp"

namespace corvane::server {
namespace {

// Paths are compared whole, so "/v1/models/" with a slash at its end is a 404.
constexpr std::string_view kModelsPath = "/v1/models";
constexpr std::string_view kModelPath = "/v1/models/rivaru";
constexpr std::string_view kSpeechPath = "/v1/audio/speech";

// Both members are views into the head that was parsed and are valid only as long as its bytes.
struct RequestLine {
  std::string_view method;
  std::string_view path;
};

// "METHOD SP target [SP HTTP/1.x]": the method and the target's path (without its query; an
// absolute-form target without its scheme and host). None when the line is no HTTP/1 request.
std::optional<RequestLine> requestLine(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t methodEnd = line.find(' ');
  // A line without a space has no target, and one that begins with a space has an empty method;
  // neither is a request.
  if (methodEnd == std::string_view::npos || methodEnd == 0) return std::nullopt;
  std::string_view target = line.substr(methodEnd + 1);
  const std::size_t targetEnd = target.find(' ');
  // A line that ends after its target, such as "GET /v1/models", is accepted without a version.
  if (targetEnd != std::string_view::npos) {
    const std::string_view version = target.substr(targetEnd + 1);
    // The size check leaves room for one character after "HTTP/1.", so "HTTP/1.0" and "HTTP/1.1"
    // pass and "HTTP/1.10" does not. A target with a space in it fails here too, as its second
    // half becomes part of the version.
    if (!version.starts_with("HTTP/1.") || version.size() != 8) return std::nullopt;
    target = target.substr(0, targetEnd);
  }
  if (target.empty()) return std::nullopt;
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    const std::size_t pathStart = target.find('/', scheme + 3);
    target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
  }
  return RequestLine{line.substr(0, methodEnd), target.substr(0, target.find('?'))};
}

std::string described(const RequestLine& line) { return std::string(line.method) + " " + std::string(line.path); }

Reply errorReply(std::string_view status, std::string_view message, std::string_view type,
                 std::optional<std::string_view> code = std::nullopt, std::string_view allow = {}) {
  nlohmann::ordered_json error = {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}};
  if (code) error["code"] = *code;
  Reply reply{status, "application/json", {nlohmann::ordered_json{{"error", std::move(error)}}.dump()}};
  reply.allow = allow;
  return reply;
}

// A message without the line end that its plain-text form carried.
std::string_view withoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// The order of the checks decides which error a client sees: first the request line, then the
// path, then the method, and the secret last.
std::optional<Route> routeByHead(std::string_view head, std::string_view secret) {
  const std::optional<RequestLine> line = requestLine(head);
  if (!line) return BadRequestRoute{"The request line is not an HTTP/1.1 request line."};
  const bool get = line->method == "GET";
  const bool headOnly = line->method == "HEAD";
  const bool options = line->method == "OPTIONS";
  // Only OPTIONS may ask for "*"; another method with it ends as a 404 below.
  if (line->path == "*" && options) return OptionsRoute{kServerAllow};
  if (line->path == kModelsPath || line->path == kModelPath) {
    if (options) return OptionsRoute{kModelsAllow};
    if (!get && !headOnly) return MethodNotAllowedRoute{described(*line), kModelsAllow};
    if (line->path == kModelPath) return ModelRoute{headOnly};
    return ModelListRoute{headOnly};
  }
  if (line->path != kSpeechPath) return NotFoundRoute{described(*line)};
  if (options) return OptionsRoute{kSpeechAllow};
  if (line->method != "POST") return MethodNotAllowedRoute{described(*line), kSpeechAllow};
  // Reached by a POST to the speech path alone, so a wrong method there gets its 405 with or
  // without the secret.
  if (!carriesSecret(head, secret)) return UnauthorizedRoute{};
  return std::nullopt;
}

// Both steps in one call, for a caller that already has the whole request; the body is not looked
// at when the head decides.
Route chooseRoute(std::string_view head, std::string_view body, std::string_view secret) {
  if (std::optional<Route> decided = routeByHead(head, secret)) return std::move(*decided);
  return routeByBody(body);
}

Route routeByBody(std::string_view body) {
  // Comes before the parse, so a body that is too deep gets this message even if it also lacks an
  // "input".
  if (!platform::jsonNestsWithin(body, kMaxBodyNesting)) return BadRequestRoute{std::string(kTooDeepMessage)};
  // Only the top level's "input" and "voice" are built; every other member is skipped as it is
  // read, so a body of thousands of small members or elements costs no more than its own bytes.
  const nlohmann::json request = platform::parseTopLevelScalars(body, {"input", "voice"});
  // Broken JSON, a value that is no object and an empty object share the message of a missing
  // "input".
  if (request.is_discarded() || !request.is_object() || request.empty()) return BadRequestRoute{std::string(kNoInputMessage)};
  const auto input = request.find("input");
  if (input == request.end() || !input->is_string()) return BadRequestRoute{std::string(kNoInputMessage)};
  SpeechRoute speech{input->get<std::string>(), std::nullopt};
  // The limit counts characters, not bytes: 20,000 letters of two bytes each make 40,000 bytes and
  // still pass, while 20,001 characters are refused.
  if (const std::size_t characters = vocastrand::text::scalarCount(speech.input); characters > kMaxInputCharacters) {
    return TextTooLongRoute{characters};
  }
  // A voice that is not a string, such as 5 or null, is no error: the voice stays unset and the
  // engine uses its default.
  if (const auto voice = request.find("voice"); voice != request.end() && voice->is_string()) {
    speech.voice = voice->get<std::string>();
  }
  return speech;
}

std::string textTooLongMessage(std::size_t characters) {
  return "The text to speak has " + std::to_string(characters) + " characters; this server speaks at most " +
         std::to_string(kMaxInputCharacters) + " characters per request. Send it in shorter pieces.";
}

// The server dereferences the result for every route but speech without a check, so a new kind of
// route needs its branch here before it can be returned.
std::optional<Reply> immediateReply(const Route& route, std::string_view refusal) {
  constexpr std::string_view invalid = "invalid_request_error";
  if (const auto* list = std::get_if<ModelListRoute>(&route)) {
    // The body is filled in for HEAD as well: the server takes the length it announces from it and
    // then leaves the bytes out.
    return Reply{kStatusOK, "application/json", {std::string(kModelList)}, {}, list->headOnly};
  }
  if (const auto* model = std::get_if<ModelRoute>(&route)) {
    return Reply{kStatusOK, "application/json", {std::string(kModel)}, {}, model->headOnly};
  }
  if (const auto* options = std::get_if<OptionsRoute>(&route)) return Reply{kStatusOK, "text/plain", {}, options->allow};
  if (const auto* bad = std::get_if<BadRequestRoute>(&route)) return errorReply(kStatusBadRequest, bad->message, invalid);
  if (const auto* tooLong = std::get_if<TextTooLongRoute>(&route)) {
    // Stays a 400 with its own code; the 413 is for a body over the reader's byte limit.
    return errorReply(kStatusBadRequest, textTooLongMessage(tooLong->characters), invalid, "string_above_max_length");
  }
  if (std::holds_alternative<UnauthorizedRoute>(route)) {
    // The refusal ends with a line end, which would otherwise show up as "\n" inside the JSON
    // message.
    return errorReply(kStatusUnauthorized, withoutLineEnd(refusal), invalid, "invalid_api_key");
  }
  if (const auto* missing = std::get_if<NotFoundRoute>(&route)) {
    return errorReply(kStatusNotFound, "This server has no " + missing->request + ".", invalid, "unknown_url");
  }
  if (const auto* notAllowed = std::get_if<MethodNotAllowedRoute>(&route)) {
    // The methods go out twice, in the message for people and in the Allow header for programs.
    return errorReply(kStatusMethodNotAllowed,
                      "This server has no " + notAllowed->request + "; the path takes " +
                          std::string(notAllowed->allow) + ".",
                      invalid, "method_not_allowed", notAllowed->allow);
  }
  return std::nullopt;
}

Reply serverErrorReply(std::string_view message) {
  return errorReply(kStatusServerError, message, "server_error");
}

Reply refusedRequestReply(RequestReader::Refusal why, std::string_view message) {
  // Any refusal that is not one of the two length limits falls through to 400.
  const std::string_view status = why == RequestReader::Refusal::headTooLong   ? kStatusHeadTooLarge
                                  : why == RequestReader::Refusal::bodyTooLong ? kStatusContentTooLarge
                                                                               : kStatusBadRequest;
  return errorReply(status, withoutLineEnd(message), "invalid_request_error");
}

}  // namespace corvane::server
