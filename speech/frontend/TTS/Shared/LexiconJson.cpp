/*
 * Turns the JSON library's parse errors and a wrong top-level shape into one exception type, so
 * callers catch a single error and can reuse its text.
 */
#include "speech/frontend/TTS/Shared/LexiconJson.hpp"

#include <string>

namespace vocastrand::frontend {

nlohmann::json parseLexiconObject(std::string_view contents) {
  nlohmann::json payload;
  try {
    payload = nlohmann::json::parse(contents);
  } catch (const nlohmann::json::exception& parseError) {
    throw LexiconJsonError(std::string("The data couldn't be read because it isn't in the correct format (") +
                           parseError.what() + ").");
  }
  // Valid JSON such as [] or 3 gets past the parser, so the shape is checked separately.
  if (!payload.is_object()) throw LexiconJsonError("The data couldn't be read because the top level is not an object.");
  return payload;
}

}  // namespace vocastrand::frontend
