#include "server/Routes.hpp"

#include <nlohmann/json.hpp>

#include "server/ServerSecret.hpp"

namespace corvane::server {

Route chooseRoute(std::string_view head, std::string_view body, std::string_view secret) {
  if (head.starts_with("GET /v1/models")) return ModelListRoute{};
  if (!head.starts_with("POST /v1/audio/speech")) return BadRequestRoute{};
  if (!carriesSecret(head, secret)) return UnauthorizedRoute{};
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded() || !request.is_object() || request.empty()) return BadRequestRoute{};
  const auto input = request.find("input");
  if (input == request.end() || !input->is_string()) return BadRequestRoute{};
  SpeechRoute speech{input->get<std::string>(), std::nullopt};
  if (const auto voice = request.find("voice"); voice != request.end() && voice->is_string()) {
    speech.voice = voice->get<std::string>();
  }
  return speech;
}

}  // namespace corvane::server
