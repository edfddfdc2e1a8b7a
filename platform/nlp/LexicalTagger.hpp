// A lexical-class tagger for English text: set a text, then ask for the class (noun, verb,
// adjective, adverb, ...) of the word at a byte offset. A small tagger of our own: a lexicon of
// closed-class and common words, suffix rules for unknown words, and context rules that settle
// words with more than one class by their neighbours ("the dash" is a noun, "to dash" a verb,
// "one dot two" joins two numbers). Instances are not shared between threads; each call site
// makes its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::nlp {

enum class LexicalClass {
  Noun,
  Verb,
  Adjective,
  Adverb,
  Pronoun,
  Determiner,
  Particle,
  Preposition,
  Number,
  Conjunction,
  Interjection,
  Punctuation,
  OtherWord,
};

std::string_view name(LexicalClass lexicalClass);

class LexicalTagger {
 public:
  virtual ~LexicalTagger() = default;

  // Tags the whole text (UTF-8); replaces any text set before.
  virtual void setString(std::string_view text) = 0;

  // The class of the token that covers the byte offset of the text; nothing on white space or
  // past the end.
  virtual std::optional<LexicalClass> lexicalClass(std::size_t byteOffset) const = 0;
};

// The English tagger.
class EnglishLexicalTagger final : public LexicalTagger {
 public:
  void setString(std::string_view text) override;
  std::optional<LexicalClass> lexicalClass(std::size_t byteOffset) const override;

 private:
  struct Token {
    std::size_t begin;
    std::size_t end;
    LexicalClass lexicalClass;
  };
  std::vector<Token> tokens_;
};

}  // namespace platform::nlp
