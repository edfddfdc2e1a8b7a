#pragma once
// The French rules of the Rivaru front end. Word level: resolving a word (citation forms, the
// lexicon), placing the stress mark before the stressed vowel, adapting phonemes that do not come
// from the lexicon to its conventions (mapToEspeak), the liaison consonant of a word, and spelling
// capital acronyms. Sentence level: tokenizing, fixed phrases, elision, stress classes of function
// words, hyphenated compounds, liaison between words and joining the output.
//
// Pure functions over constant tables built once; safe from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/RivaruAneLexicon.hpp"

namespace vocastrand::frontend {

class FrenchPhonology {
 public:
  enum class Stress { primary, secondary, none };

  struct Pronunciation {
    enum class Source {
      lexicon,   // already in the lexicon's convention; only stress marks are adjusted
      citation,  // from the citation table or the fallback model; adapted by mapToEspeak
    };
    Source source;
    std::string phonemes;
    bool hAspire = false;  // lexicon entries only
  };
  using Resolver = std::function<std::optional<Pronunciation>(const std::string&)>;
  using LexiconTest = std::function<bool(const std::string&)>;

  struct WordResult {
    std::string phonemes;
    bool hAspire = false;
  };

  struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;  // whitespace stood between this token and the one before
    bool operator==(const Token&) const = default;
  };

  // Word level.
  static std::optional<Pronunciation> lookup(const std::string& word, const RivaruAneLexicon& lexicon);
  static WordResult wordPhonemes(const std::string& word, Stress stress, const Resolver& lookup);
  static std::string addStress(std::string_view phonemes, Stress stress);
  static long lastVowelIndex(std::u32string_view scalars);
  static std::string stripStress(std::string_view phonemes);
  static bool startsWithVowel(std::string_view phonemes);
  static std::string mapToEspeak(std::string_view phonemes, std::string_view word);
  static std::string applyLiaison(std::string_view word, std::string_view phonemes);
  static bool isSpelledAcronym(std::string_view text);
  static std::string spell(std::string_view word);

  // Sentence level.
  static std::string phonemize(std::string_view text, const LexiconTest& isLexiconEntry, const Resolver& lookup);
  static std::vector<Token> tokenize(std::string_view text);
  // (tokens matched, phonemes) of the first fixed phrase starting at `index`.
  static std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t index);
};

}  // namespace vocastrand::frontend
