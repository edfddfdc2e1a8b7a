#pragma once
// Finds the recognised SSML tags of a text: <phoneme ph=…>, <sub alias=…> and
// <say-as interpret-as=…>, in any letter case, with plain-text content. Tags that lack their
// required attribute, hold other tags, or are not closed are not recognised.

#include <string_view>
#include <vector>

#include "speech/frontend/TTS/SSML/SSMLTypes.hpp"

namespace vocastrand::frontend {

class SSMLTagParser {
 public:
  // The recognised tags, ordered from the last to the first by start position. The text must be
  // well-formed UTF-8 (ill-formed bytes are read as U+FFFD).
  static std::vector<SSMLParsedTag> parse(std::string_view text);
};

}  // namespace vocastrand::frontend
