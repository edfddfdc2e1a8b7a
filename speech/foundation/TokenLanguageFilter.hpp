#pragma once
// Keeps a decoder's top-k token candidates to the writing script of a chosen language.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "speech/foundation/ASRConstants.hpp"

namespace vocastrand {

enum class Script { latin, cyrillic, greek };

enum class Language {
  english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish, finnish,
  hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian, croatian,
  bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek
};

// Every language, in declaration order.
const std::array<Language, 28>& allLanguages();
// The ISO 639-1 code ("en", "sr", ...).
std::string_view rawValue(Language language);
Script script(Language language);
// The language whose code equals `raw` exactly (case-sensitive), if any.
std::optional<Language> languageFromRawValue(std::string_view raw);

namespace TokenLanguageFilter {

struct Candidate {
  int tokenId = 0;
  float probability = 0.0f;
  bool operator==(const Candidate&) const = default;
};

// True when every code point of the UTF-8 `text` lies in the script's allowed ranges (ASCII
// punctuation, digits and space pass for every script; ASCII letters only for latin). An empty
// text matches; text that is not valid UTF-8 does not.
bool matches(std::string_view text, Script script);

// Whether a vocabulary piece stays in the script: its text with every word-start mark (U+2581)
// removed is empty or matches the script. Allocates nothing.
bool pieceInScript(std::string_view piece, Script script);

// The best candidate (largest logit, earlier wins ties) whose text, with word-start marks
// removed, is empty or matches `preferredScript`; candidates missing from the vocabulary are
// skipped. Its probability is a softmax over the top-k logits only. Nothing when no candidate
// is kept.
std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                    const TokenVocabulary& vocabulary, Script preferredScript);

}  // namespace TokenLanguageFilter
}  // namespace vocastrand
