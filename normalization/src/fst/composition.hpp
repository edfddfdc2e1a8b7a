// The FST-library side of grammar application, for the engine and its tests (C++17 code only:
// it shows OpenFst types).
#pragma once

#include <fst/vector-fst.h>

#include <string_view>

#include "normalization/src/fst/engine.hpp"

namespace fst {
namespace engine {

struct Grammar::Impl {
  StdVectorFst fst;
};

// The input text as a chain acceptor: one arc per byte (label = byte value on both sides, weight
// 0), last state final with weight 0, start state 0.
StdVectorFst text_acceptor(std::string_view text);

// The composition of the text's acceptor with the grammar (acceptor on the left), connected: what
// expanding OpenFst's delayed composition into a vector transducer and then connecting it gives,
// with the same state numbers, arcs in the same order and the same known properties, but without
// storing the states that lie on no complete path. False when the FST library reports an error;
// a result with no state means no complete path.
bool connected_composition(std::string_view text, const StdVectorFst& grammar, StdVectorFst& result);

}  // namespace engine
}  // namespace fst
