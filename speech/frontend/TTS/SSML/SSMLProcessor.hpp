#pragma once
// Reads <sub>, <say-as> and <phoneme> markup out of a text to be spoken. Substitutions and say-as
// tags become the words to say; phoneme tags become their plain content and are reported beside
// the text as phonetic overrides of the word they cover. Every other piece of markup passes
// through untouched. Stateless and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "speech/frontend/TTS/SSML/SSMLTypes.hpp"

namespace vocastrand::frontend {

class SSMLProcessor {
 public:
  // Unrecognised, declined, unclosed or nesting markup stays in the text as written. Throws
  // TTSError (processingFailed) when the text is not well-formed UTF-8.
  static SSMLProcessingResult process(std::string_view text);

  // As process, but markup of the three recognised elements that is not a recognised tag (a
  // missing required attribute, a tag holding other tags, an opening or closing tag without its
  // partner) is an error: throws TTSError (processingFailed) naming the element and the
  // character position where it starts.
  static SSMLProcessingResult processStrict(std::string_view text);

  // Words before a byte index: a run of word characters (letters, numbers, the phonetic
  // apostrophes ' ʼ ‛ ‵ ′ and emoji) followed by any other character counts as one word.
  static int countWordsBeforeIndex(std::string_view text, std::size_t index);
  // The ph value trimmed of spaces and tabs, split at spaces when it holds one.
  static std::vector<std::string> tokenizePhonemes(std::string_view ph);
  static bool isEmoji(std::string_view character);
  static bool isWordCharacter(std::string_view character);
};

}  // namespace vocastrand::frontend
