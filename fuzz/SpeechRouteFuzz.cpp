// Fuzzes how the speech server reads what a client sent once the request reader has it whole: the
// route chosen from the head (with its Authorization header) and the JSON body (chooseRoute). The
// input is the head and the body, separated by the first NUL byte. Checked: the model list is
// routed only for a GET or HEAD of its path, and a well-formed GET of it is no bad request; speech is
// routed only for a POST of the speech path that carries the secret; its input is the body's
// "input" text, valid UTF-8 of at most kMaxInputCharacters characters, and its voice the body's
// "voice" text when there is one; a longer input takes the too-long route with its count; a head
// that begins with the speech path and a first Authorization header with the secret carries it
// whatever follows, and one whose first Authorization header has another secret never does; a body
// that nests deeper than kMaxBodyNesting is never spoken.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/core/JsonNesting.hpp"
#include "server/Routes.hpp"
#include "server/ServerSecret.hpp"
#include "speech/text/Utf8.hpp"

using namespace corvane::server;

namespace {

const std::string secret = "5f3c9a0e7b2d4c1a8e6f0b3d5a7c9e1f2b4d6f8a0c2e4a6c8e0a2c4e6a8c0e2f";
const std::string other = "5f3c9a0e7b2d4c1a8e6f0b3d5a7c9e1f2b4d6f8a0c2e4a6c8e0a2c4e6a8c0e2e";
constexpr std::string_view speechPath = "POST /v1/audio/speech";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view head = input.substr(0, nul);
  const std::string_view body = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  const Route route = chooseRoute(head, body, secret);
  // The request line names the path in origin or absolute form, perhaps with a query.
  const std::string_view requestLine = head.substr(0, head.find("\r\n"));
  const bool speechAsked = requestLine.starts_with("POST ") && requestLine.find("/v1/audio/speech") != std::string_view::npos;
  const bool modelsAsked = (requestLine.starts_with("GET ") || requestLine.starts_with("HEAD ")) && requestLine.find("/v1/models") != std::string_view::npos;
  const bool authorized = speechAsked && carriesSecret(head, secret);
  if (std::holds_alternative<ModelListRoute>(route) && !modelsAsked) __builtin_trap();
  if (std::holds_alternative<UnauthorizedRoute>(route) && (!speechAsked || authorized)) __builtin_trap();
  if (const auto* speech = std::get_if<SpeechRoute>(&route)) {
    if (!authorized || !platform::jsonNestsWithin(body, kMaxBodyNesting)) __builtin_trap();
    if (!vocastrand::text::isValidUtf8(speech->input) ||
        vocastrand::text::scalarCount(speech->input) > kMaxInputCharacters) {
      __builtin_trap();
    }
    const auto json = nlohmann::json::parse(body);  // it was read as JSON: it parses again
    if (json.at("input").get<std::string>() != speech->input) __builtin_trap();
    const auto voice = json.find("voice");
    const bool voiced = voice != json.end() && voice->is_string();
    if (voiced != speech->voice.has_value() || (voiced && voice->get<std::string>() != *speech->voice)) __builtin_trap();
    if (speech->voice && !vocastrand::text::isValidUtf8(*speech->voice)) __builtin_trap();
  }
  if (const auto* tooLong = std::get_if<TextTooLongRoute>(&route)) {
    if (!authorized || tooLong->characters <= kMaxInputCharacters) __builtin_trap();
    if (textTooLongMessage(tooLong->characters).empty()) __builtin_trap();
  }
  if (std::holds_alternative<BadRequestRoute>(route) && (requestLine == "GET /v1/models HTTP/1.1" || requestLine == "GET /v1/models")) {
    __builtin_trap();
  }

  // The first Authorization header decides, whatever the head holds after it.
  const std::string line = std::string(speechPath) + " HTTP/1.1\r\nAuthorization: Bearer ";
  const std::string rest = "\r\n" + std::string(head);
  if (!carriesSecret(line + secret + rest, secret)) __builtin_trap();
  if (carriesSecret(line + other + rest, secret)) __builtin_trap();
  return 0;
}
