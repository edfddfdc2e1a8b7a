/*
 * Builds its word set once, on the first call, and hands out that same set afterwards.
 */
#include "speech/frontend/TTS/Shared/EnglishInitialisms.hpp"

namespace vocastrand::frontend::EnglishInitialisms {

const std::unordered_set<std::string>& letterNameOverrides() {
  static const std::unordered_set<std::string> words{"AI", "US"};
  return words;
}

}  // namespace vocastrand::frontend::EnglishInitialisms
