// The grammars of each language, and the token pieces most languages share.
#pragma once

#include <optional>
#include <string>

#include "tools/grammar_builder/Grammar.hpp"

namespace gb {

struct LanguageGrammars {
  Fst classify;
  Fst verbalize;
  std::optional<Fst> post;
};

LanguageGrammars build_de();
LanguageGrammars build_en();
LanguageGrammars build_es();
LanguageGrammars build_fr();
LanguageGrammars build_hi();
LanguageGrammars build_ja();
LanguageGrammars build_zh();

// Token weights: a specific class beats spelling digits one by one, which beats plain words
// split in unusual places. Every token also pays for itself, so fewer, longer tokens win.
constexpr float kClassWeight = 1.1f;
constexpr float kPunctWeight = 1.1f;
// Digits spelled one by one cost more than one number but less than a number split in two, so
// digit strings too long for any number reading are spelled.
constexpr float kDigitFallbackWeight = 3.0f;
constexpr float kWordWeight = 100.0f;

// Punctuation that forms a token of its own (ASCII punctuation and common Unicode marks).
const std::string& punctuation_chars();

// A plain word: a run of characters that are neither white space, nor ASCII digits, nor
// punctuation, copied into a name token.
Fst word_token();
// One punctuation character in a name token.
Fst punct_token();

// Which runs of characters no two tokens may split between them.
enum class Runs {
  whole_digit,  // runs of ASCII digits (whole_digit_run_token_sequence)
  whole_alnum,  // runs of ASCII letters and digits (whole_run_token_sequence)
};

// CLASSIFY for a space-separated language: the given class tokens (already weighted) plus words
// and punctuation, as a token sequence whose tokens never split the given runs; the class tokens
// must then read every such run (a digit fallback reads any run of digits).
Fst space_separated_classify(const Fst& class_tokens, Runs runs = Runs::whole_digit);

// VERBALIZE from class verbalizers: plain names plus each class's token reader.
Fst verbalizer(const Fst& class_readers);

// tokens { <cls> { <body> } } at weight w.
Fst class_token(const std::string& cls, const Fst& body, float w = kClassWeight);

// A minus sign written before a number, as the field negative: "true" (it costs a little more, so
// a hyphen between two numbers is not read as a sign).
Fst negative_field(float extra_weight = 1.5f);
// Reads negative: "true" and writes the given words for minus (with any space after them).
Fst negative_reader(const std::string& minus_words);

// Reads one digit-string field into spoken digits joined by joiner.
Fst spelled_digits(const std::vector<std::string>& digit_words, const std::string& joiner);

// The number of a measure: a cardinal block, or a decimal block (integer part, the written decimal
// point, its digits spelled) so that "2,25 kg" is read as one measure.
Fst measure_number(const Fst& cardinal, const Fst& integer_part, const std::string& point, const Fst& spelled_fraction);
// Reads measure_number's block and writes the number's words, point_word between the parts.
Fst measure_number_reader(const std::string& point_word);

// A token that only applies before a word: the token, then the following word as a name token
// (the pair costs a little less than the same word after an ordinary token, so it wins there).
Fst before_word(const Fst& token);

// Two-digit form of 0..99 ("05").
std::string two_digits(int n);

// A transducer that writes out one of the listed (written, spoken) pairs.
using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace gb
