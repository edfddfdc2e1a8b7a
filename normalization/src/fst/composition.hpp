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
// input-epsilon arcs reads, and whether such a state is final. What the expansion reads of one
// state lies in one cache line.
struct ChainIndex {
  struct alignas(64) State {
    std::array<uint64_t, 4> next_bytes{};
    uint32_t first_arc = 0;
    uint32_t epsilon_end = 0;  // one past the last input-epsilon arc (they come first)
    uint32_t end_arc = 0;
    float final_weight = 0;
    bool ends = false;  // a final state through input-epsilon arcs
  };
  std::vector<State> states;
  std::vector<StdArc> arcs;
  // For each arc, the next bytes of its target folded onto 64 bits (byte b on bit b mod 64): a
  // first test that needs no look at the target itself.
  std::vector<uint64_t> target_bytes;

  // True when the state at this place of the text can still be on a complete path as far as the
  // next byte tells (or, at the end, when it can end there).
  bool may_continue(StdArc::StateId q, std::string_view text, size_t position) const {
    const State& state = states[static_cast<size_t>(q)];
    if (position == text.size()) return state.ends;
    const auto byte = static_cast<unsigned char>(text[position]);
    return ((state.next_bytes[byte >> 6] >> (byte & 63)) & 1) != 0;
  }

  // The same test for the target of an arc, from the folded bytes (it may let a dead target by
  // when another byte shares its bit; connection drops it later).
  bool target_may_continue(size_t arc, std::string_view text, size_t position) const {
    if (position == text.size()) return states[static_cast<size_t>(arcs[arc].nextstate)].ends;
    return ((target_bytes[arc] >> (static_cast<unsigned char>(text[position]) & 63)) & 1) != 0;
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

// OpenFst's epsilon removal (RmEpsilon with its defaults), done directly where the epsilon arcs
// form no cycle: the same states, arcs, weights and known properties. False, with the transducer
// untouched, where it does not apply.
bool remove_epsilons_directly(StdVectorFst& fst);

// The epsilon removal: directly where it applies, otherwise by OpenFst.
void remove_epsilons(StdVectorFst& fst);

}  // namespace engine
}  // namespace fst
