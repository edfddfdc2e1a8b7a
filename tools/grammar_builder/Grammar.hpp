// The grammar builder's helper layer over OpenFst: byte-level acceptors and transducers for UTF-8
// text, cross products, character classes, string maps, optimization and a weighted stand-in for
// context-dependent rewriting.
#pragma once

#include <fst/vector-fst.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gb {

using Fst = ::fst::StdVectorFst;
using Arc = ::fst::StdArc;
using Weight = ::fst::TropicalWeight;

// Accepts exactly the bytes of s, at weight w.
Fst accept(std::string_view s, float w = 0);
// Reads in, writes out, at weight w (byte by byte, the shorter side padded with epsilons).
Fst cross(std::string_view in, std::string_view out, float w = 0);
// Reads whatever the acceptor in accepts and writes whatever the acceptor out accepts.
Fst cross(const Fst& in, const Fst& out);
// Writes out without reading anything.
Fst insert(std::string_view out, float w = 0);
// Reads what the acceptor accepts and writes nothing.
Fst del(const Fst& acceptor);
Fst del(std::string_view s);

Fst unite(const std::vector<Fst>& parts);
Fst concat(const std::vector<Fst>& parts);
Fst star(const Fst& f);
Fst plus(const Fst& f);
Fst opt(const Fst& f);
// Between min and max repetitions.
Fst repeat(const Fst& f, int min, int max);
// Adds w to every complete path.
Fst weighted(const Fst& f, float w);
Fst compose(const Fst& a, const Fst& b);
// The input (or output) side as an acceptor.
Fst input_side(const Fst& f);
Fst output_side(const Fst& f);
Fst invert(const Fst& f);
// a minus b for acceptors (b is treated as unweighted).
Fst difference(const Fst& a, const Fst& b);

// Removes epsilons, determinizes over label pairs and weights, minimizes. Keeps every path.
Fst optimize(Fst f);

// A union of crosses, one per (input, output) pair, at weight w.
Fst string_map(const std::vector<std::pair<std::string, std::string>>& pairs, float w = 0);
// Accepts any one of the listed strings.
Fst string_set(const std::vector<std::string>& strings);

// Character classes over UTF-8 (each path reads the bytes of one character).
Fst byte_range(unsigned char low, unsigned char high);
// Any well-formed UTF-8 character other than NUL.
Fst any_char();
// Any one of the UTF-8 characters listed in set.
Fst chars(std::string_view set);
// Any well-formed UTF-8 character except those listed in set and NUL.
Fst any_char_except(std::string_view set);
Fst digit();
Fst ascii_letter();

// A weighted substitute for context-dependent rewriting: reads any text over sigma (one character
// per path), rewriting every place rule matches. Each character copied unchanged costs
// identity_weight, so the cheapest path takes the rule wherever it applies.
Fst rewrite(const Fst& rule, const Fst& sigma, float identity_weight = 1.0f);

// The same transducer with no input-epsilon arc at its start: every path first reads one input
// symbol and only then writes what the original wrote before it. Text run through a grammar
// built from such tokens never explores the written prefixes of tokens whose first symbol does
// not match. f must have no cycle of input-epsilon arcs through its start.
Fst read_first(const Fst& f);

// Sorts arcs by input label (what the engine's matching relies on).
void sort_input(Fst& f);

}  // namespace gb
