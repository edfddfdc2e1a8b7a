#include <fst/rmepsilon.h>

#include <algorithm>
#include <vector>

#include "normalization/src/fst/composition.hpp"

namespace fst {
namespace engine {

namespace {

using StateId = StdArc::StateId;
using Weight = ::fst::TropicalWeight;

// Arcs (input, output, target) met while one state's closure is read, and where each one went
// in the list of new arcs; a table of stamped slots that is emptied by moving to the next stamp.
class ArcSlots {
 public:
  // The position of the arc in the list, or `fresh` (stored as its position) when it is new.
  size_t find_or_add(const StdArc& arc, size_t fresh) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t slot = slot_of(arc);
    if (slots_[slot].stamp == stamp_) return slots_[slot].position;
    slots_[slot] = {stamp_, arc.ilabel, arc.olabel, arc.nextstate, fresh};
    ++used_;
    return fresh;
  }

  void clear() {
    ++stamp_;
    used_ = 0;
  }

 private:
  struct Slot {
    uint32_t stamp = 0;
    StdArc::Label input = 0;
    StdArc::Label output = 0;
    StateId target = 0;
    size_t position = 0;
  };

  size_t slot_of(const StdArc& arc) const {
    const size_t mask = slots_.size() - 1;
    uint64_t key = static_cast<uint32_t>(arc.nextstate);
    key = key * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(arc.ilabel);
    key = key * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(arc.olabel);
    size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[slot].stamp == stamp_ && (slots_[slot].input != arc.ilabel || slots_[slot].output != arc.olabel ||
                                            slots_[slot].target != arc.nextstate)) {
      slot = (slot + 1) & mask;
    }
    return slot;
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    for (const Slot& s : old) {
      if (s.stamp != stamp_) continue;
      slots_[slot_of(StdArc(s.input, s.output, Weight::One(), s.target))] = s;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(64);
  uint32_t stamp_ = 1;
  size_t used_ = 0;
};

// What the epsilon removal works in.
struct EpsilonScratch {
  std::vector<uint8_t> non_epsilon_in;
  std::vector<uint32_t> finish;
  std::vector<StateId> finished;
  std::vector<uint8_t> color;
  struct Frame {
    StateId state;
    uint32_t arc;  // the next arc to look at, in the transducer's arc array
  };
  std::vector<Frame> stack;
  std::vector<float> distance;
  std::vector<uint32_t> reached_from;
  std::vector<uint8_t> queued;
  std::vector<uint8_t> visited;
  std::vector<StateId> closure;
  std::vector<StateId> pending;
  std::vector<StdArc> arcs_out;
  // The rewritten states' arcs, which become the transducer's arcs at the end.
  std::vector<StdArc> rewritten_arcs;
  ArcSlots slots;
};

bool is_epsilon(const StdArc& arc) { return arc.ilabel == 0 && arc.olabel == 0; }

}  // namespace

// OpenFst's epsilon removal (connect on, no pruning, its default delta), for the case where the
// epsilon arcs form no cycle and the transducer's known properties name none of top-sorted,
// acyclic or unweighted. Then OpenFst orders states by one depth-first search over the epsilon
// arcs (from the start, then every unvisited state in number order, arcs in order), works through
// the states in its finish order and reads each state's closure in the transducer as rewritten so
// far; the closure distances come from a queue that takes states in reverse finish order (or, when
// every epsilon arc weighs 0 or infinity, in any order, as all distances are then 0 or infinity).
// A closure distance is lowered only by more than the delta, so the order of the relaxations is
// kept exactly. A rewritten state gets its merged arcs in reverse order of first meeting, as
// OpenFst adds them; in the end the states that only epsilon arcs entered lose their arcs, and
// the transducer is connected unless the unreached states may stay.
//
// Every state is either rewritten or loses its arcs, so the new arcs go to an array of their own
// that replaces the transducer's at the end: the old arcs are neither copied nor moved as the
// new ones come (a state's arcs are read from the array that holds them at the time). A result
// with more arcs than a flat transducer holds is left with no state (no path).
bool remove_epsilons_directly(FlatFst& fst, Unreached unreached) {
  const StateId start = fst.start;
  if (start == ::fst::kNoStateId) return false;
  if ((fst.properties & (::fst::kTopSorted | ::fst::kAcyclic | ::fst::kUnweighted)) != 0) return false;
  const size_t count = fst.num_states();
  EpsilonScratch& work = work_buffers<EpsilonScratch>();

  // 1 for a state entered by a non-epsilon arc (or the start), 2 once it is rewritten.
  std::vector<uint8_t>& non_epsilon_in = work.non_epsilon_in;
  non_epsilon_in.assign(count, 0);
  non_epsilon_in[static_cast<size_t>(start)] = 1;
  bool unweighted = true;
  for (const StdArc& arc : fst.arcs) {
    if (!is_epsilon(arc)) {
      non_epsilon_in[static_cast<size_t>(arc.nextstate)] = 1;
    } else if (arc.weight != Weight::Zero() && arc.weight != Weight::One()) {
      unweighted = false;
    }
  }

  // The depth-first search over epsilon arcs: finish order, and false on a cycle.
  std::vector<uint32_t>& finish = work.finish;
  finish.assign(count, 0);
  std::vector<StateId>& finished = work.finished;
  finished.clear();
  {
    enum : uint8_t { kWhite, kGrey, kBlack };
    std::vector<uint8_t>& color = work.color;
    color.assign(count, kWhite);
    auto& stack = work.stack;
    stack.clear();
    for (auto root = static_cast<size_t>(start); root < count;) {
      color[root] = kGrey;
      stack.push_back({static_cast<StateId>(root), fst.ranges[root].begin});
      while (!stack.empty()) {
        EpsilonScratch::Frame& frame = stack.back();
        const auto s = static_cast<size_t>(frame.state);
        const uint32_t end = fst.ranges[s].end;
        uint32_t a = frame.arc;
        while (a < end && !is_epsilon(fst.arcs[a])) ++a;
        if (a == end) {
          color[s] = kBlack;
          finish[s] = static_cast<uint32_t>(finished.size());
          finished.push_back(frame.state);
          stack.pop_back();
          continue;
        }
        frame.arc = a + 1;
        const StateId next_state = fst.arcs[a].nextstate;
        const auto next = static_cast<size_t>(next_state);
        if (color[next] == kGrey) return false;
        if (color[next] == kWhite) {
          color[next] = kGrey;
          stack.push_back({next_state, fst.ranges[next].begin});
        }
      }
      root = root == static_cast<size_t>(start) ? 0 : root + 1;
      while (root < count && color[root] != kWhite) ++root;
    }
  }

  // Closure distances, valid for the states stamped with the current source.
  std::vector<float>& distance = work.distance;
  distance.assign(count, Weight::Zero().Value());
  std::vector<uint32_t>& reached_from = work.reached_from;
  reached_from.assign(count, 0);
  std::vector<uint8_t>& queued = work.queued;
  queued.assign(count, 0);
  std::vector<uint8_t>& visited = work.visited;
  visited.assign(count, 0);
  uint32_t source_stamp = 0;
  std::vector<StateId>& closure = work.closure;
  std::vector<StateId>& pending = work.pending;
  std::vector<StdArc>& arcs_out = work.arcs_out;
  std::vector<StdArc>& rewritten_arcs = work.rewritten_arcs;
  rewritten_arcs.clear();
  // About as many arcs as before, as a rule; reserved memory costs nothing until it is written.
  // As much room as the arrays it replaces, so that the two keep their room as they change places.
  rewritten_arcs.reserve(std::max(fst.arcs.size(), fst.arcs.capacity()));
  ArcSlots& slots = work.slots;
  // The arcs of a state, where they are now.
  const auto arcs_of = [&](StateId s) {
    const auto i = static_cast<size_t>(s);
    const StdArc* base = non_epsilon_in[i] == 2 ? rewritten_arcs.data() : fst.arcs.data();
    return std::make_pair(base + fst.ranges[i].begin, base + fst.ranges[i].end);
  };
  const float delta = ::fst::kShortestDelta;

  for (const StateId source : finished) {
    if (non_epsilon_in[static_cast<size_t>(source)] == 0) continue;
    ++source_stamp;
    // Shortest distances over the epsilon arcs from the source.
    const auto at = [&](StateId s) -> float& {
      const auto i = static_cast<size_t>(s);
      if (reached_from[i] != source_stamp) {
        reached_from[i] = source_stamp;
        distance[i] = Weight::Zero().Value();
        queued[i] = 0;
      }
      return distance[i];
    };
    at(source) = Weight::One().Value();
    closure.assign(1, source);
    queued[static_cast<size_t>(source)] = 1;
    // In reverse finish order every state is taken after all the states before it; with
    // unweighted arcs any order gives the same distances.
    for (size_t next = 0; next < closure.size(); ++next) {
      if (!unweighted && next > 0) {
        const auto later = std::max_element(closure.begin() + static_cast<std::ptrdiff_t>(next), closure.end(),
                                             [&](StateId a, StateId b) {
                                               return finish[static_cast<size_t>(a)] < finish[static_cast<size_t>(b)];
                                             });
        std::iter_swap(closure.begin() + static_cast<std::ptrdiff_t>(next), later);
      }
      const StateId state = closure[next];
      const Weight r(distance[static_cast<size_t>(state)]);
      const auto [first_arc, end_arc] = arcs_of(state);
      for (const StdArc* a = first_arc; a != end_arc; ++a) {
        const StdArc& arc = *a;
        if (!is_epsilon(arc)) continue;
        float& nd = at(arc.nextstate);
        const Weight weight = ::fst::Times(r, arc.weight);
        const Weight lowered = ::fst::Plus(Weight(nd), weight);
        if (!::fst::ApproxEqual(Weight(nd), lowered, delta)) {
          nd = lowered.Value();
          if (queued[static_cast<size_t>(arc.nextstate)] == 0) {
            queued[static_cast<size_t>(arc.nextstate)] = 1;
            closure.push_back(arc.nextstate);
          }
        }
      }
    }

    // The closure read depth first (the last epsilon target first), arcs merged by labels and
    // target.
    Weight final_weight = Weight::Zero();
    arcs_out.clear();
    slots.clear();
    pending.assign(1, source);
    closure.clear();
    while (!pending.empty()) {
      const StateId state = pending.back();
      pending.pop_back();
      if (visited[static_cast<size_t>(state)] != 0) continue;
      visited[static_cast<size_t>(state)] = 1;
      closure.push_back(state);
      // As OpenFst does, the distance is read as it stands: a state that the distances above
      // never touched (reached only through arcs of infinite weight) keeps what it had.
      const Weight d(distance[static_cast<size_t>(state)]);
      const auto [first_arc, end_arc] = arcs_of(state);
      for (const StdArc* a = first_arc; a != end_arc; ++a) {
        StdArc arc = *a;
        arc.weight = ::fst::Times(d, arc.weight);
        if (is_epsilon(arc)) {
          if (visited[static_cast<size_t>(arc.nextstate)] == 0) pending.push_back(arc.nextstate);
          continue;
        }
        const size_t position = slots.find_or_add(arc, arcs_out.size());
        if (position == arcs_out.size()) {
          arcs_out.push_back(arc);
        } else {
          arcs_out[position].weight = ::fst::Plus(arcs_out[position].weight, arc.weight);
        }
      }
      final_weight = ::fst::Plus(final_weight, ::fst::Times(d, Weight(fst.finals[static_cast<size_t>(state)])));
    }
    for (const StateId state : closure) visited[static_cast<size_t>(state)] = 0;

    if (rewritten_arcs.size() + arcs_out.size() >= FlatFst::kMaxArcs) {
      fst.clear();
      return true;
    }
    fst.finals[static_cast<size_t>(source)] = final_weight.Value();
    FlatFst::Range& rewritten = fst.ranges[static_cast<size_t>(source)];
    rewritten.begin = static_cast<uint32_t>(rewritten_arcs.size());
    rewritten_arcs.insert(rewritten_arcs.end(), arcs_out.rbegin(), arcs_out.rend());
    rewritten.end = static_cast<uint32_t>(rewritten_arcs.size());
    non_epsilon_in[static_cast<size_t>(source)] = 2;
  }
  for (size_t s = 0; s < count; ++s) {
    if (non_epsilon_in[s] == 0) fst.ranges[s] = {};
  }
  // The old arcs' array keeps its capacity for the next text's rewritten arcs.
  std::swap(fst.arcs, rewritten_arcs);
  fst.properties = 0;
  if (unreached == Unreached::kDeleted) connect(fst);
  return true;
}

bool remove_epsilons(FlatFst& fst, Unreached unreached) {
  if (remove_epsilons_directly(fst, unreached)) return true;
  StdVectorFst vector;
  to_vector(fst, vector);
  ::fst::RmEpsilon(&vector);
  if (vector.Properties(::fst::kError, false)) return false;
  if (!from_vector(vector, fst)) return false;
  fst.properties = 0;
  return true;
}

}  // namespace engine
}  // namespace fst
