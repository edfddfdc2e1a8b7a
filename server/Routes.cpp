#include "server/Routes.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "server/ServerSecret.hpp"
#include "speech/text/Utf8.hpp"

namespace corvane::server {

std::optional<Route> routeByHead(std::string_view head, std::string_view secret) {
  if (head.starts_with("GET /v1/models")) return ModelListRoute{};
  if (!head.starts_with("POST /v1/audio/speech")) return BadRequestRoute{};
  if (!carriesSecret(head, secret)) return UnauthorizedRoute{};
  return std::nullopt;
}

Route chooseRoute(std::string_view head, std::string_view body, std::string_view secret) {
  if (std::optional<Route> decided = routeByHead(head, secret)) return std::move(*decided);
  return routeByBody(body);
}

Route routeByBody(std::string_view body) {
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded() || !request.is_object() || request.empty()) return BadRequestRoute{};
  const auto input = request.find("input");
  if (input == request.end() || !input->is_string()) return BadRequestRoute{};
  SpeechRoute speech{input->get<std::string>(), std::nullopt};
  if (const std::size_t characters = vocastrand::text::scalarCount(speech.input); characters > kMaxInputCharacters) {
    return TextTooLongRoute{characters};
  }
  if (const auto voice = request.find("voice"); voice != request.end() && voice->is_string()) {
    speech.voice = voice->get<std::string>();
  }
  return speech;
}

std::string textTooLongMessage(std::size_t characters) {
  return "The text to speak has " + std::to_string(characters) + " characters; this server speaks at most " +
         std::to_string(kMaxInputCharacters) + " characters per request. Send it in shorter pieces.\n";
}

}  // namespace corvane::server
