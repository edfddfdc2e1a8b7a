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
  out.SetProperties(flat.properties, ::fst::kFstProperties);
}

void from_vector(const StdVectorFst& fst, FlatFst& out) {
  out.clear();
  for (StateId s = 0; s < fst.NumStates(); ++s) {
    out.add_state(fst.Final(s).Value());
    for (::fst::ArcIterator<StdVectorFst> arcs(fst, s); !arcs.Done(); arcs.Next()) out.add_arc(arcs.Value());
  }
  out.start = fst.Start();
  out.properties = fst.Properties(::fst::kFstProperties, false);
}

namespace {

// Buffers of the reachability passes.
struct ReachScratch {
  std::vector<size_t> in_count;
  std::vector<size_t> fill;
  std::vector<StateId> sources;
  std::vector<StateId> pending;
  std::vector<StateId> renumbered;
  std::vector<uint8_t> marks;
  FlatFst kept;
};

}  // namespace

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

void mark_reaching(const FlatFst& fst, uint8_t bit, std::vector<uint8_t>& marks) {
  const size_t count = fst.num_states();
  ReachScratch& scratch = work_buffers<ReachScratch>();
  std::vector<StateId>& pending = scratch.pending;
  pending.clear();
  // The arcs into each state, by source, then everything that leads to a final state or beyond.
  std::vector<size_t>& in_count = scratch.in_count;
  in_count.assign(count + 1, 0);
  for (size_t s = 0; s < count; ++s) {
    bool seed = fst.finals[s] != Weight::Zero().Value();
    for (size_t a = fst.ranges[s].begin; a < fst.ranges[s].end; ++a) {
      const auto next = static_cast<size_t>(fst.arcs[a].nextstate);
      if (next < count) {
        ++in_count[next + 1];
      } else {
        seed = true;
      }
    }
    if (seed) {
      marks[s] |= bit;
      pending.push_back(static_cast<StateId>(s));
    }
  }
  for (size_t s = 0; s < count; ++s) in_count[s + 1] += in_count[s];
  std::vector<StateId>& sources = scratch.sources;
  sources.resize(in_count[count]);
  std::vector<size_t>& fill = scratch.fill;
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

void keep_live(const FlatFst& in, const std::vector<uint8_t>& marks, FlatFst& out) {
  out.clear();
  ReachScratch& scratch = work_buffers<ReachScratch>();
  std::vector<StateId>& renumbered = scratch.renumbered;
  renumbered.assign(in.num_states(), ::fst::kNoStateId);
  StateId kept = 0;
  for (size_t s = 0; s < in.num_states(); ++s) {
    if (marks[s] == 3) renumbered[s] = kept++;
  }
  out.finals.reserve(static_cast<size_t>(kept));
  out.ranges.reserve(static_cast<size_t>(kept));
  for (size_t s = 0; s < in.num_states(); ++s) {
    if (marks[s] != 3) continue;
    out.add_state(in.finals[s]);
    for (size_t a = in.ranges[s].begin; a < in.ranges[s].end; ++a) {
      StdArc arc = in.arcs[a];
      arc.nextstate = renumbered[static_cast<size_t>(arc.nextstate)];
      if (arc.nextstate != ::fst::kNoStateId) out.add_arc(arc);
    }
  }
  if (in.start != ::fst::kNoStateId) out.start = renumbered[static_cast<size_t>(in.start)];
}

void connect(FlatFst& fst) {
  std::vector<uint8_t>& marks = work_buffers<ReachScratch>().marks;
  mark_live(fst, false, marks);
  FlatFst& kept = work_buffers<ReachScratch>().kept;
  keep_live(fst, marks, kept);
  kept.properties = fst.properties;
  std::swap(fst, kept);
}

}  // namespace engine
}  // namespace fst
