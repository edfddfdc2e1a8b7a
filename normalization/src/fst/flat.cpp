/*
 * Copies transducers between flat arrays and OpenFst's vector form, and trims a flat one to the
 * states that lie on a complete path. Trimming marks states forward from the start and backward
 * from the final states, one bit for each direction in a byte per state, then renumbers those that
 * carry both bits. The marking has to finish before the renumbering, because marks are indexed by
 * the old state numbers.
 */
#include <vector>

#include "normalization/src/fst/composition.hpp"

namespace fst {
namespace engine {

using StateId = StdArc::StateId;
using Weight = ::fst::TropicalWeight;

void FlatFst::clear() {
  start = ::fst::kNoStateId;
  finals.clear();
  ranges.clear();
  arcs.clear();
  properties = 0;
}

// All states are added before the first arc, so state numbers carry over unchanged and an arc may
// lead to a higher state.
void to_vector(const FlatFst& flat, StdVectorFst& out) {
  out.DeleteStates();
  out.ReserveStates(static_cast<StateId>(flat.num_states()));
  for (size_t s = 0; s < flat.num_states(); ++s) out.AddState();
  for (size_t s = 0; s < flat.num_states(); ++s) {
    const auto state = static_cast<StateId>(s);
    out.SetFinal(state, Weight(flat.finals[s]));
    const FlatFst::Range range = flat.ranges[s];
    out.ReserveArcs(state, range.end - range.begin);
    for (size_t a = range.begin; a < range.end; ++a) out.AddArc(state, flat.arcs[a]);
  }
  if (flat.start != ::fst::kNoStateId) out.SetStart(flat.start);
  // Set last, because adding states and arcs or setting finals and the start makes OpenFst update
  // the property bits itself.
  out.SetProperties(flat.properties, ::fst::kFstProperties);
}

// On false, `out` holds the states copied so far but no start, since the start is set only after
// the loop.
bool from_vector(const StdVectorFst& fst, FlatFst& out) {
  out.clear();
  for (StateId s = 0; s < fst.NumStates(); ++s) {
    if (out.arcs.size() + fst.NumArcs(s) >= FlatFst::kMaxArcs) return false;
    out.add_state(fst.Final(s).Value());
    for (::fst::ArcIterator<StdVectorFst> arcs(fst, s); !arcs.Done(); arcs.Next()) out.add_arc(arcs.Value());
  }
  out.start = fst.Start();
  // With false as the second argument OpenFst returns only the bits it already knows and computes
  // nothing.
  out.properties = fst.Properties(::fst::kFstProperties, false);
  return true;
}

namespace {

// Buffers of the reachability passes.
struct ReachScratch {
  std::vector<uint32_t> in_count;
  std::vector<uint32_t> fill;
  std::vector<StateId> sources;
  std::vector<StateId> pending;
  std::vector<StateId> renumbered;
  std::vector<uint8_t> marks;
};

}  // namespace

// Sets bit 1 on states reached from the start and bit 2 on states that lead to a final one, so a
// live state has 3. With `all_reached` the forward search is skipped. Otherwise every reachable
// arc must lead to a state below the count, as `marks` is indexed by its target.
void mark_live(const FlatFst& fst, bool all_reached, std::vector<uint8_t>& marks) {
  const size_t count = fst.num_states();
  ReachScratch& scratch = work_buffers<ReachScratch>();
  std::vector<StateId>& pending = scratch.pending;
  pending.clear();
  marks.assign(count, all_reached ? 1 : 0);
  if (!all_reached && fst.start != ::fst::kNoStateId) {
    marks[static_cast<size_t>(fst.start)] = 1;
    pending.push_back(fst.start);
    while (!pending.empty()) {
      const FlatFst::Range range = fst.ranges[static_cast<size_t>(pending.back())];
      pending.pop_back();
      for (size_t a = range.begin; a < range.end; ++a) {
        const auto next = static_cast<size_t>(fst.arcs[a].nextstate);
        if ((marks[next] & 1) == 0) {
          marks[next] |= 1;
          pending.push_back(fst.arcs[a].nextstate);
        }
      }
    }
  }
  mark_reaching(fst, 2, marks);
}

// Searches backward from the seeds. `marks` must already have an entry per state with `bit` clear,
// because a state that carries it without being a seed is not expanded.
void mark_reaching(const FlatFst& fst, uint8_t bit, std::vector<uint8_t>& marks) {
  const size_t count = fst.num_states();
  ReachScratch& scratch = work_buffers<ReachScratch>();
  std::vector<StateId>& pending = scratch.pending;
  pending.clear();
  // The arcs into each state, by source, then everything that leads to a final state or beyond.
  std::vector<uint32_t>& in_count = scratch.in_count;
  in_count.assign(count + 1, 0);
  for (size_t s = 0; s < count; ++s) {
    bool seed = fst.finals[s] != Weight::Zero().Value();
    for (size_t a = fst.ranges[s].begin; a < fst.ranges[s].end; ++a) {
      const auto next = static_cast<size_t>(fst.arcs[a].nextstate);
      if (next < count) {
        ++in_count[next + 1];
      } else {
        // A target numbered past the last state counts as leading on, so its source is a seed just
        // like a final state.
        seed = true;
      }
    }
    if (seed) {
      marks[s] |= bit;
      pending.push_back(static_cast<StateId>(s));
    }
  }
  // Running sums turn counts into offsets: with 2, 0 and 1 arcs into three states, `in_count` goes
  // from 0, 2, 0, 1 to 0, 2, 2, 3, and state 2's sources sit at index 2.
  for (size_t s = 0; s < count; ++s) in_count[s + 1] += in_count[s];
  std::vector<StateId>& sources = scratch.sources;
  sources.resize(in_count[count]);
  std::vector<uint32_t>& fill = scratch.fill;
  // A separate copy moves forward as sources are written, so `in_count` still holds the range
  // bounds for the search below.
  fill.assign(in_count.begin(), in_count.end() - 1);
  for (size_t s = 0; s < count; ++s) {
    for (size_t a = fst.ranges[s].begin; a < fst.ranges[s].end; ++a) {
      const auto next = static_cast<size_t>(fst.arcs[a].nextstate);
      if (next < count) sources[fill[next]++] = static_cast<StateId>(s);
    }
  }
  while (!pending.empty()) {
    const auto state = static_cast<size_t>(pending.back());
    pending.pop_back();
    for (size_t i = in_count[state]; i < in_count[state + 1]; ++i) {
      const auto source = static_cast<size_t>(sources[i]);
      if ((marks[source] & bit) == 0) {
        marks[source] |= bit;
        pending.push_back(sources[i]);
      }
    }
  }
}

// Keeps states with nonzero marks, in their old order, and returns how many went. Marks 1, 0, 1
// give the new numbers 0, none, 1, and a target 5 beyond those three states becomes 4. The start
// is left to the caller.
size_t keep_marked(FlatFst& fst, const std::vector<uint8_t>& marks, std::vector<StateId>& renumbered) {
  const size_t count = fst.num_states();
  renumbered.assign(count, ::fst::kNoStateId);
  size_t kept = 0;
  for (size_t state = 0; state < count; ++state) {
    if (marks[state] != 0) renumbered[state] = static_cast<StateId>(kept++);
  }
  const size_t dropped = count - kept;
  const auto new_number = [&](StateId state) {
    const auto old = static_cast<size_t>(state);
    return old < count ? renumbered[old] : static_cast<StateId>(old - dropped);
  };
  // In place: a kept state or arc never moves up.
  uint32_t arcs = 0;
  for (size_t state = 0; state < count; ++state) {
    if (marks[state] == 0) continue;
    const FlatFst::Range range = fst.ranges[state];
    const uint32_t begin = arcs;
    for (uint32_t a = range.begin; a < range.end; ++a) {
      StdArc arc = fst.arcs[a];
      arc.nextstate = new_number(arc.nextstate);
      if (arc.nextstate != ::fst::kNoStateId) fst.arcs[arcs++] = arc;
    }
    const auto to = static_cast<size_t>(renumbered[state]);
    fst.finals[to] = fst.finals[state];
    fst.ranges[to] = {begin, arcs};
  }
  fst.finals.resize(kept);
  fst.ranges.resize(kept);
  fst.arcs.resize(arcs);
  return dropped;
}

void keep_live(FlatFst& fst, std::vector<uint8_t>& marks) {
  // Only a state with both bits stays, since `keep_marked` would keep any nonzero mark.
  for (uint8_t& mark : marks) mark = mark == 3 ? 1 : 0;
  std::vector<StateId>& renumbered = work_buffers<ReachScratch>().renumbered;
  keep_marked(fst, marks, renumbered);
  // A start that was not live becomes `kNoStateId`, which leaves a transducer with no path.
  if (fst.start != ::fst::kNoStateId) fst.start = renumbered[static_cast<size_t>(fst.start)];
}

void connect(FlatFst& fst) {
  std::vector<uint8_t>& marks = work_buffers<ReachScratch>().marks;
  mark_live(fst, false, marks);
  keep_live(fst, marks);
}

}  // namespace engine
}  // namespace fst
