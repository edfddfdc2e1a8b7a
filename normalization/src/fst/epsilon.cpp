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

// What OpenFst's Connect does: delete the states that the start does not reach or that reach no
// final state, then mark the transducer accessible and coaccessible.
void connect(StdVectorFst& fst) {
  const auto count = static_cast<size_t>(fst.NumStates());
  std::vector<uint8_t> reached(count, 0);  // bit 1: from the start, bit 2: to a final state
  std::vector<size_t> in_count(count + 1, 0);
  std::vector<StateId> pending;
  reached[static_cast<size_t>(fst.Start())] = 1;
  pending.push_back(fst.Start());
  while (!pending.empty()) {
    const StateId state = pending.back();
    pending.pop_back();
    for (::fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
      const auto next = static_cast<size_t>(arcs.Value().nextstate);
      if ((reached[next] & 1) == 0) {
        reached[next] |= 1;
        pending.push_back(arcs.Value().nextstate);
      }
    }
  }
  for (StateId s = 0; s < fst.NumStates(); ++s) {
    for (::fst::ArcIterator<StdVectorFst> arcs(fst, s); !arcs.Done(); arcs.Next()) {
      ++in_count[static_cast<size_t>(arcs.Value().nextstate) + 1];
    }
  }
  for (size_t s = 0; s < count; ++s) in_count[s + 1] += in_count[s];
  std::vector<StateId> sources(in_count[count]);
  {
    std::vector<size_t> fill(in_count.begin(), in_count.end() - 1);
    for (StateId s = 0; s < fst.NumStates(); ++s) {
      for (::fst::ArcIterator<StdVectorFst> arcs(fst, s); !arcs.Done(); arcs.Next()) {
        sources[fill[static_cast<size_t>(arcs.Value().nextstate)]++] = s;
      }
    }
  }
  for (StateId s = 0; s < fst.NumStates(); ++s) {
    if (fst.Final(s) != Weight::Zero()) {
      reached[static_cast<size_t>(s)] |= 2;
      pending.push_back(s);
    }
  }
  while (!pending.empty()) {
    const auto state = static_cast<size_t>(pending.back());
    pending.pop_back();
    for (size_t i = in_count[state]; i < in_count[state + 1]; ++i) {
      const auto source = static_cast<size_t>(sources[i]);
      if ((reached[source] & 2) == 0) {
        reached[source] |= 2;
        pending.push_back(sources[i]);
      }
    }
  }
  std::vector<StateId> dead;
  for (size_t s = 0; s < count; ++s) {
    if (reached[s] != 3) dead.push_back(static_cast<StateId>(s));
  }
  fst.DeleteStates(dead);
  fst.SetProperties(::fst::kAccessible | ::fst::kCoAccessible, ::fst::kAccessible | ::fst::kCoAccessible);
}

}  // namespace

// OpenFst's epsilon removal (connect on, no pruning, its default delta), for the case where the
// epsilon arcs form no cycle and the transducer's known properties name none of top-sorted,
// acyclic or unweighted. Then OpenFst orders states by one depth-first search over the epsilon
// arcs (from the start, then every unvisited state in number order, arcs in order), works through
// the states in its finish order and reads each state's closure in the transducer as rewritten so
// far; the closure distances come from a queue that takes states in reverse finish order (or, when
// every epsilon arc weighs 0 or infinity, in any order, as all distances are then 0 or infinity).
// A closure distance is lowered only by more than the delta, so the order of the relaxations is
// kept exactly. The rewrite, the properties and the connection are done by OpenFst's own calls.
bool remove_epsilons_directly(StdVectorFst& fst) {
  const StateId start = fst.Start();
  if (start == ::fst::kNoStateId) return false;
  if (fst.Properties(::fst::kTopSorted | ::fst::kAcyclic | ::fst::kUnweighted, false) != 0) return false;
  const auto count = static_cast<size_t>(fst.NumStates());

  std::vector<bool> non_epsilon_in(count, false);
  non_epsilon_in[static_cast<size_t>(start)] = true;
  bool unweighted = true;
  for (StateId s = 0; s < fst.NumStates(); ++s) {
    for (::fst::ArcIterator<StdVectorFst> arcs(fst, s); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      if (arc.ilabel != 0 || arc.olabel != 0) {
        non_epsilon_in[static_cast<size_t>(arc.nextstate)] = true;
      } else if (arc.weight != Weight::Zero() && arc.weight != Weight::One()) {
        unweighted = false;
      }
    }
  }

  // The depth-first search over epsilon arcs: finish order, and false on a cycle.
  std::vector<size_t> finish(count, 0);
  std::vector<StateId> finished;
  finished.reserve(count);
  {
    enum : uint8_t { kWhite, kGrey, kBlack };
    std::vector<uint8_t> color(count, kWhite);
    struct Frame {
      StateId state;
      size_t arc;
    };
    std::vector<Frame> stack;
    for (StateId root = start; root < fst.NumStates();) {
      color[static_cast<size_t>(root)] = kGrey;
      stack.push_back({root, 0});
      while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto s = static_cast<size_t>(frame.state);
        ::fst::ArcIterator<StdVectorFst> arcs(fst, frame.state);
        arcs.Seek(frame.arc);
        for (; !arcs.Done(); arcs.Next()) {
          const StdArc& arc = arcs.Value();
          if (arc.ilabel == 0 && arc.olabel == 0) break;
        }
        if (arcs.Done()) {
          color[s] = kBlack;
          finish[s] = finished.size();
          finished.push_back(frame.state);
          stack.pop_back();
          continue;
        }
        const StdArc& arc = arcs.Value();
        frame.arc = arcs.Position() + 1;
        const auto next = static_cast<size_t>(arc.nextstate);
        if (color[next] == kGrey) return false;
        if (color[next] == kWhite) {
          color[next] = kGrey;
          stack.push_back({arc.nextstate, 0});
        }
      }
      root = root == start ? 0 : root + 1;
      while (root < fst.NumStates() && color[static_cast<size_t>(root)] != kWhite) ++root;
    }
  }

  // Closure distances, valid for the states stamped with the current source.
  std::vector<float> distance(count, Weight::Zero().Value());
  std::vector<uint32_t> reached_from(count, 0);
  std::vector<bool> queued(count, false);
  uint32_t source_stamp = 0;
  std::vector<StateId> closure;
  std::vector<StateId> pending;
  std::vector<bool> visited(count, false);
  std::vector<StdArc> arcs_out;
  ArcSlots slots;
  const float delta = ::fst::kShortestDelta;

  for (const StateId source : finished) {
    if (!non_epsilon_in[static_cast<size_t>(source)]) continue;
    ++source_stamp;
    // Shortest distances over the epsilon arcs from the source.
    const auto at = [&](StateId s) -> float& {
      const auto i = static_cast<size_t>(s);
      if (reached_from[i] != source_stamp) {
        reached_from[i] = source_stamp;
        distance[i] = Weight::Zero().Value();
        queued[i] = false;
      }
      return distance[i];
    };
    at(source) = Weight::One().Value();
    closure.assign(1, source);
    queued[static_cast<size_t>(source)] = true;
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
      for (::fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
        const StdArc& arc = arcs.Value();
        if (arc.ilabel != 0 || arc.olabel != 0) continue;
        float& nd = at(arc.nextstate);
        const Weight weight = ::fst::Times(r, arc.weight);
        const Weight lowered = ::fst::Plus(Weight(nd), weight);
        if (!::fst::ApproxEqual(Weight(nd), lowered, delta)) {
          nd = lowered.Value();
          if (!queued[static_cast<size_t>(arc.nextstate)]) {
            queued[static_cast<size_t>(arc.nextstate)] = true;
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
      if (visited[static_cast<size_t>(state)]) continue;
      visited[static_cast<size_t>(state)] = true;
      closure.push_back(state);
      // As OpenFst does, the distance is read as it stands: a state that the distances above
      // never touched (reached only through arcs of infinite weight) keeps what it had.
      const Weight d(distance[static_cast<size_t>(state)]);
      for (::fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
        StdArc arc = arcs.Value();
        arc.weight = ::fst::Times(d, arc.weight);
        if (arc.ilabel == 0 && arc.olabel == 0) {
          if (!visited[static_cast<size_t>(arc.nextstate)]) pending.push_back(arc.nextstate);
          continue;
        }
        const size_t position = slots.find_or_add(arc, arcs_out.size());
        if (position == arcs_out.size()) {
          arcs_out.push_back(arc);
        } else {
          arcs_out[position].weight = ::fst::Plus(arcs_out[position].weight, arc.weight);
        }
      }
      final_weight = ::fst::Plus(final_weight, ::fst::Times(d, fst.Final(state)));
    }
    for (const StateId state : closure) visited[static_cast<size_t>(state)] = false;

    fst.SetFinal(source, final_weight);
    fst.DeleteArcs(source);
    fst.ReserveArcs(source, arcs_out.size());
    for (auto arc = arcs_out.rbegin(); arc != arcs_out.rend(); ++arc) fst.AddArc(source, *arc);
  }
  for (StateId s = 0; s < fst.NumStates(); ++s) {
    if (!non_epsilon_in[static_cast<size_t>(s)]) fst.DeleteArcs(s);
  }
  fst.SetProperties(::fst::RmEpsilonProperties(fst.Properties(::fst::kFstProperties, false)), ::fst::kFstProperties);
  connect(fst);
  return true;
}

void remove_epsilons(StdVectorFst& fst) {
  if (!remove_epsilons_directly(fst)) ::fst::RmEpsilon(&fst);
}

}  // namespace engine
}  // namespace fst
