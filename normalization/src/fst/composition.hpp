// The FST-library side of grammar application, for the engine and its tests (C++17 code only:
// it shows OpenFst types).
#pragma once

#include <fst/vector-fst.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "normalization/src/fst/engine.hpp"

namespace fst {
namespace engine {

// The grammar's arcs in one array, state after state, for the expansion of a text against it,
// and for each state what it can read next: the input bytes that it or a state it reaches through
// input-epsilon arcs reads, and whether such a state is final.
struct ChainIndex {
  std::vector<size_t> first_arc;  // per state, then one past the last arc
  std::vector<StdArc> arcs;
  std::vector<float> finals;
  std::vector<std::array<uint64_t, 4>> next_bytes;
  std::vector<bool> ends;  // a final state through input-epsilon arcs

  // True when the state at this place of the text can still be on a complete path as far as the
  // next byte tells (or, at the end, when it can end there).
  bool may_continue(StdArc::StateId q, std::string_view text, size_t position) const {
    if (position == text.size()) return ends[static_cast<size_t>(q)];
    const auto byte = static_cast<unsigned char>(text[position]);
    return ((next_bytes[static_cast<size_t>(q)][byte >> 6] >> (byte & 63)) & 1) != 0;
  }
};

struct Grammar::Impl {
  StdVectorFst fst;
  // Built once the transducer is complete, when its arcs are sorted by input label.
  std::optional<ChainIndex> chain;

  void index();
};

// The input text as a chain acceptor: one arc per byte (label = byte value on both sides, weight
// 0), last state final with weight 0, start state 0.
StdVectorFst text_acceptor(std::string_view text);

// The composition of the text's acceptor with the grammar (acceptor on the left), connected: what
// expanding OpenFst's delayed composition into a vector transducer and then connecting it gives,
// with the same state numbers, arcs in the same order and the same known properties, but without
// storing the states that lie on no complete path. False when the FST library reports an error;
// a result with no state means no complete path.
bool connected_composition(std::string_view text, const Grammar::Impl& grammar, StdVectorFst& result);

}  // namespace engine
}  // namespace fst
