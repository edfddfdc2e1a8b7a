// Pieces of the tag text that CLASSIFY grammars write and VERBALIZE grammars read.
//
// CLASSIFY writes   tokens { <class> { <field>: "<value>" ... } }   or   tokens { name: "<word>" }.
// VERBALIZE reads one token as the tag driver renders it, for example
//   ' tokens {  money { integer_part: "five" currency_maj: "dollars"  }  } '
// so every space around braces and fields is read leniently (any number, including none).
#pragma once

#include <string>
#include <vector>

#include "tools/grammar_builder/Grammar.hpp"

namespace gb {

// ---- CLASSIFY side ----

// name: "<value>" followed by a space.
Fst tag_field(const std::string& name, const Fst& value);
// name { <body>}
Fst tag_block(const std::string& name, const Fst& body);
// tokens { <body> }
Fst tag_token(const Fst& body);
// tokens { name: "<what the acceptor reads>" }
Fst name_token(const Fst& text);
// preserve_order: true (written, nothing read)
Fst tag_preserve_order();

// White space characters of the input.
const std::string& white_space_chars();

// What two tokens pay when no white space stands between them.
constexpr float kTouchWeight = 1.0f;

// A whole text as tokens separated by single spaces, for a space-separated language (the input's
// white space between tokens is dropped) whose tokens never split a run of ASCII letters and
// digits: two tokens may touch without white space only where the character before the place or
// the one after it is no ASCII letter or digit ("31/10/2023" is never "3" and "1/10/2023", "1h30m"
// never "1h" and "30m"). Every such run must therefore be readable by one token.
Fst whole_run_token_sequence(const Fst& token);

// The same with runs of ASCII digits alone: a token may still end between a letter and a digit
// ("abc123", "5km"), but never between two digits, so a run of digits is one token (or the end of
// one that began before it and the start of one that goes on after it). Since a token can no
// longer begin at every digit of a long run, the grammar keeps a bounded number of hypotheses
// there instead of one set for every place the run could be split. With keep_spaces (languages
// written without spaces between words), tokens always touch and the input's white space is kept
// in name tokens of its own.
Fst whole_digit_run_token_sequence(const Fst& token, bool keep_spaces = false);

// ---- VERBALIZE side ----

// Reads any run of spaces (including none) and writes nothing.
Fst vspaces();
// Reads <name>: "<value>" with the value read by value_reader (a transducer over the value's text).
Fst vfield(const std::string& name, const Fst& value_reader);
// Reads preserve_order: true.
Fst vpreserve_order();
// Reads <name> { <body> }.
Fst vblock(const std::string& name, const Fst& body);
// Reads tokens { <body> }.
Fst vtoken(const Fst& body);
// Copies a class field's value unchanged (class values hold no double quote, so a copy never
// runs past the end of its field).
Fst vcopy();
// Reads a whole name token and writes its word.
Fst vname_token();

}  // namespace gb
