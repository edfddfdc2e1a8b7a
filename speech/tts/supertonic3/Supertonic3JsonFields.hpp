#pragma once
// The JSON reading the engine's files share ("tts.json", the voice styles): parsing and required
// members, each failure a std::invalid_argument that says what is wrong. Used by this folder's
// sources only.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vocastrand::tts::supertonic3::json {

inline nlohmann::json parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw std::invalid_argument(std::string("invalid JSON: ") + error.what());
  }
}

// object[key]; `where` names the object in the message.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key, const std::string& where) {
  if (!object.is_object()) throw std::invalid_argument(where + " is not an object");
  const auto found = object.find(key);
  if (found == object.end()) throw std::invalid_argument("missing key \"" + std::string(key) + "\" in " + where);
  return *found;
}

}  // namespace vocastrand::tts::supertonic3::json
