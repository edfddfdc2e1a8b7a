// The FST-library side of grammar application, for the engine and its tests (C++17 code only:
// it shows OpenFst types).
#pragma once

#include <fst/vector-fst.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

  // What OpenFst knows of the composition of a text's chain acceptor with the grammar, and
  // whether the chain expansion applies to it (it needs the acceptor known to be sorted by output
  // label, and no zero byte in the text). The acceptor's known properties depend only on whether the text is empty or holds a
  // zero byte (an epsilon arc), so they are found once for each of these shapes.
  struct TextShape {
    uint64_t composed_properties = 0;
    bool chain = false;
  };
  std::array<TextShape, 3> shapes;
  static size_t shape_of(std::string_view text) {
    if (text.empty()) return 0;
    return text.find('\0') != std::string_view::npos ? 1 : 2;
  }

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

// The buffers the engine's passes work in, one value of each type, kept (with their capacity)
// from text to text so that a text costs no allocation once the workspace has seen one as long.
class Workspace {
 public:
  template <typename Buffers>
  Buffers& get() {
    static const size_t slot = next_slot();
    if (slots_.size() <= slot) slots_.resize(slot + 1);
    if (!slots_[slot]) slots_[slot] = std::make_unique<Holder<Buffers>>();
    return static_cast<Holder<Buffers>&>(*slots_[slot]).value;
  }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <typename Buffers>
  struct Holder : Base {
    Buffers value;
  };
  static size_t next_slot();
  std::vector<std::unique_ptr<Base>> slots_;
};

// While it lives, the calling thread works in a workspace borrowed from one pool of the process,
// which it gives back at the end; a lease taken while the thread holds one already changes
// nothing. A long text's first cost is fresh memory for its buffers, so a thread that starts
// (or first sees a long text) reuses the memory earlier texts grew on any thread, and the process
// holds as many workspaces as texts were ever normalized at once rather than one per thread.
class WorkspaceLease {
 public:
  WorkspaceLease();
  ~WorkspaceLease();
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;

 private:
  std::unique_ptr<Workspace> held_;
};

// The calling thread's workspace: the leased one, or outside a lease one of the thread's own.
Workspace& current_workspace();

template <typename Buffers>
Buffers& work_buffers() {
  return current_workspace().get<Buffers>();
}

// A transducer in plain arrays, as the engine's passes work on it: each state has a final weight
// and a range of `arcs`. The ranges of a composition follow one another; a pass that rewrites a
// state points the state's range at its new arcs. Arc positions are 32-bit (a text's memory is
// mostly these arrays, and the first text of a process pays for each new page of them): a pass
// that would hold more than kMaxArcs arcs fails instead.
struct FlatFst {
  static constexpr size_t kMaxArcs = UINT32_MAX;
  struct Range {
    uint32_t begin = 0;
    uint32_t end = 0;
  };
  StdArc::StateId start = ::fst::kNoStateId;
  std::vector<float> finals;
  std::vector<Range> ranges;
  std::vector<StdArc> arcs;
  // The properties OpenFst would know of the same transducer held as a vector transducer. Kept up
  // to the connected composition (epsilon removal chooses its way by them); a later pass clears
  // them, as nothing after it reads them.
  uint64_t properties = 0;

  size_t num_states() const { return finals.size(); }
  void clear();
  void add_state(float final_weight) {
    finals.push_back(final_weight);
    const auto end = static_cast<uint32_t>(arcs.size());
    ranges.push_back({end, end});
  }
  // Arcs are added to the state added last; the caller keeps their count within kMaxArcs.
  void add_arc(const StdArc& arc) {
    arcs.push_back(arc);
    ranges.back().end = static_cast<uint32_t>(arcs.size());
  }
  bool too_many_arcs() const { return arcs.size() >= kMaxArcs; }
};

// The vector transducer holding the same states, arcs and known properties, and back (false when
// it has too many arcs for a flat transducer).
void to_vector(const FlatFst& flat, StdVectorFst& out);
bool from_vector(const StdVectorFst& fst, FlatFst& out);

// The input text as a chain acceptor: one arc per byte (label = byte value on both sides, weight
// 0), last state final with weight 0, start state 0.
StdVectorFst text_acceptor(std::string_view text);

// The composition of the text's acceptor with the grammar (acceptor on the left), connected: what
// expanding OpenFst's delayed composition into a vector transducer and then connecting it gives,
// with the same state numbers, arcs in the same order and the same known properties, but without
// storing the states that lie on no complete path. False when the FST library reports an error;
// a result with no state means no complete path.
bool connected_composition(std::string_view text, const Grammar::Impl& grammar, FlatFst& result);
// The same held as a vector transducer.
bool connected_composition(std::string_view text, const Grammar::Impl& grammar, StdVectorFst& result);

// What epsilon removal does with the states the start no longer reaches (those that only epsilon
// arcs entered, and what only they reached). The input being connected, every state the start
// still reaches also reaches a final state, so these are all that connecting deletes: a pass that
// starts from the start, such as the best path, can leave them in place.
enum class Unreached { kDeleted, kLeft };

// OpenFst's epsilon removal (RmEpsilon with its defaults) of a connected composition, done
// directly where the epsilon arcs form no cycle: the same states, arcs and weights. False, with
// the transducer untouched, where it does not apply.
bool remove_epsilons_directly(FlatFst& fst, Unreached unreached = Unreached::kDeleted);

// The epsilon removal: directly where it applies, otherwise by OpenFst. False when OpenFst
// reports an error.
bool remove_epsilons(FlatFst& fst, Unreached unreached = Unreached::kDeleted);

// The output of the lowest-weight complete path from the start (ties broken as described in
// the implementation), as bytes; nothing when no final state is reached.
std::optional<std::string> best_output(const FlatFst& fst);

// Marks each state 3 when the start reaches it (every state, with `all_reached`) and it reaches a
// final state; other states get 0, 1 or 2.
void mark_live(const FlatFst& fst, bool all_reached, std::vector<uint8_t>& marks);
// Adds `bit` to the marks of the states that reach a final state or an arc to a state beyond the
// transducer's last (one still to be added while it is built).
void mark_reaching(const FlatFst& fst, uint8_t bit, std::vector<uint8_t>& marks);

// Keeps in place the states whose mark is non-zero, numbered in their order, with their arcs to
// kept states in their order; an arc to a state beyond the transducer's last (one still to be
// added while it is built) is kept, its target lowered by the number of states dropped. Gives
// `renumbered` each state's new number (kNoStateId when dropped) and returns how many were
// dropped.
size_t keep_marked(FlatFst& fst, const std::vector<uint8_t>& marks, std::vector<StdArc::StateId>& renumbered);
// The same for the states marked 3 (the marks of mark_live), the start renumbered too.
void keep_live(FlatFst& fst, std::vector<uint8_t>& marks);

// Deletes the states that the start does not reach or that reach no final state, keeping the
// order of the others and of their arcs (as OpenFst's Connect does).
void connect(FlatFst& fst);

}  // namespace engine
}  // namespace fst
