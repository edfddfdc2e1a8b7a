#include "normalization/src/fst/engine.hpp"

#include <fst/compose.h>
#include <fst/vector-fst.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "normalization/src/fst/composition.hpp"
#include "normalization/src/utf8.hpp"

namespace fst {
namespace engine {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = ::fst::TropicalWeight;

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::Grammar(Grammar&&) noexcept = default;
Grammar& Grammar::operator=(Grammar&&) noexcept = default;
Grammar::~Grammar() = default;

int64_t Grammar::start() const { return impl_->fst.Start(); }
int64_t Grammar::num_states() const { return impl_->fst.NumStates(); }
int64_t Grammar::num_arcs() const {
  int64_t arcs = 0;
  for (StdArc::StateId s = 0; s < impl_->fst.NumStates(); ++s) arcs += impl_->fst.NumArcs(s);
  return arcs;
}

Grammar Grammar::from_states(int64_t start, const std::vector<StateSpec>& states) {
  auto impl = std::make_unique<Impl>();
  impl->fst.ReserveStates(static_cast<StdArc::StateId>(states.size()));
  for (size_t s = 0; s < states.size(); ++s) impl->fst.AddState();
  for (size_t s = 0; s < states.size(); ++s) {
    impl->fst.SetFinal(static_cast<StdArc::StateId>(s), Weight(states[s].final_weight));
    for (const ArcSpec& arc : states[s].arcs) {
      impl->fst.AddArc(static_cast<StdArc::StateId>(s), StdArc(arc.input, arc.output, Weight(arc.weight), arc.next));
    }
  }
  if (start >= 0) impl->fst.SetStart(static_cast<StdArc::StateId>(start));
  impl->index();
  return Grammar(std::move(impl));
}

namespace {

// What OpenFst knows of a composition expanded into a vector transducer.
uint64_t composed_properties(const ::fst::ComposeFst<StdArc>& compose) {
  return compose.Properties(::fst::kCopyProperties, false) | ::fst::kExpanded | ::fst::kMutable;
}

}  // namespace

void Grammar::Impl::index() {
  chain.reset();
  if (!fst.Properties(::fst::kILabelSorted, false) || fst.Start() == ::fst::kNoStateId) return;
  if (static_cast<uint64_t>(fst.NumStates()) >= UINT32_MAX) return;
  ChainIndex& out = chain.emplace();
  const auto count = static_cast<size_t>(fst.NumStates());
  out.states.resize(count);
  // The arcs are copied into one array allocated at its final size (growing it by doubling would
  // touch about twice its pages and copy it on the way).
  size_t arc_count = 0;
  for (StdArc::StateId q = 0; q < fst.NumStates(); ++q) arc_count += fst.NumArcs(q);
  out.arcs.reserve(arc_count);
  // What each state reads next: its own input bytes and final weight, then, carried back along
  // input-epsilon arcs until nothing changes, those of the states they reach.
  std::vector<size_t> epsilon_in(count + 1, 0);
  for (StdArc::StateId q = 0; q < fst.NumStates(); ++q) {
    ChainIndex::State& state = out.states[static_cast<size_t>(q)];
    state.final_weight = fst.Final(q).Value();
    state.ends = state.final_weight != std::numeric_limits<float>::infinity();
    state.first_arc = static_cast<uint32_t>(out.arcs.size());
    state.epsilon_end = state.first_arc;
    for (::fst::ArcIterator<StdVectorFst> arcs(fst, q); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      out.arcs.push_back(arc);
      if (arc.ilabel == 0) {
        state.epsilon_end = static_cast<uint32_t>(out.arcs.size());
        ++epsilon_in[static_cast<size_t>(arc.nextstate) + 1];
      } else if (arc.ilabel < 256) {  // a larger label never matches a byte of the text
        state.next_bytes[static_cast<size_t>(arc.ilabel) >> 6] |= uint64_t{1} << (arc.ilabel & 63);
      }
    }
    state.end_arc = static_cast<uint32_t>(out.arcs.size());
    if (out.arcs.size() >= UINT32_MAX) {
      chain.reset();
      return;
    }
  }
  for (size_t q = 0; q < count; ++q) epsilon_in[q + 1] += epsilon_in[q];
  std::vector<StdArc::StateId> epsilon_sources(epsilon_in[count]);
  {
    std::vector<size_t> fill(epsilon_in.begin(), epsilon_in.end() - 1);
    for (size_t q = 0; q < count; ++q) {
      for (uint32_t a = out.states[q].first_arc; a < out.states[q].epsilon_end; ++a) {
        epsilon_sources[fill[static_cast<size_t>(out.arcs[a].nextstate)]++] = static_cast<StdArc::StateId>(q);
      }
    }
  }
  std::vector<StdArc::StateId> pending;
  pending.reserve(count);
  for (size_t q = 0; q < count; ++q) pending.push_back(static_cast<StdArc::StateId>(count - 1 - q));
  while (!pending.empty()) {
    const ChainIndex::State& target = out.states[static_cast<size_t>(pending.back())];
    const auto from = epsilon_in[static_cast<size_t>(pending.back())];
    const auto to = epsilon_in[static_cast<size_t>(pending.back()) + 1];
    pending.pop_back();
    for (size_t i = from; i < to; ++i) {
      ChainIndex::State& source = out.states[static_cast<size_t>(epsilon_sources[i])];
      bool grew = target.ends && !source.ends;
      source.ends = source.ends || target.ends;
      for (size_t w = 0; w < 4; ++w) {
        const uint64_t merged = source.next_bytes[w] | target.next_bytes[w];
        grew = grew || merged != source.next_bytes[w];
        source.next_bytes[w] = merged;
      }
      if (grew) pending.push_back(epsilon_sources[i]);
    }
  }
  out.target_bytes.reserve(out.arcs.size());
  for (const StdArc& arc : out.arcs) {
    const auto& bytes = out.states[static_cast<size_t>(arc.nextstate)].next_bytes;
    out.target_bytes.push_back(bytes[0] | bytes[1] | bytes[2] | bytes[3]);
  }
  for (const std::string_view sample : {std::string_view(), std::string_view("\0", 1), std::string_view("a")}) {
    const StdVectorFst acceptor = text_acceptor(sample);
    const ::fst::ComposeFst<StdArc> compose(acceptor, fst);
    ChainIndex::TextShape& shape = out.shapes[ChainIndex::shape_of(sample)];
    shape.composed_properties = composed_properties(compose);
    // A zero byte is an epsilon arc of the acceptor, which the chain expansion does not follow.
    shape.chain = acceptor.Properties(::fst::kOLabelSorted, false) != 0 && sample.find('\0') == std::string_view::npos;
  }
}

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Little-endian reader over an OpenFst binary file: bytes in memory, or a gzip member inflated a
// piece at a time into a small buffer, so that the inflated file is never held whole.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes), total_(bytes.size()) {}
  // `total` is the inflated size the member's trailer gives (used only to bound the counts).
  Reader(z_stream& gzip, size_t total) : gzip_(&gzip), total_(total) {}

  template <typename T>
  bool read(T& value) {
    return read_bytes(reinterpret_cast<char*>(&value), sizeof(T));
  }

  bool read_string(std::string& value) {
    int32_t length = 0;
    if (!read(length) || length < 0 || remaining() < static_cast<size_t>(length)) return false;
    value.resize(static_cast<size_t>(length));
    return read_bytes(value.data(), value.size());
  }

  size_t remaining() const { return total_ > consumed_ ? total_ - consumed_ : 0; }

  // Inflates what follows the file to the end of the member; false when the member is not valid
  // gzip (damaged, truncated, or a checksum that does not match).
  bool finish_gzip() {
    while (refill()) pos_ = bytes_.size();
    return !gzip_failed_;
  }
  bool gzip_failed() const { return gzip_failed_; }

 private:
  bool read_bytes(char* out, size_t size) {
    while (size > 0) {
      if (pos_ == bytes_.size() && !refill()) return false;
      const size_t piece = std::min(size, bytes_.size() - pos_);
      std::memcpy(out, bytes_.data() + pos_, piece);
      out += piece;
      size -= piece;
      pos_ += piece;
      consumed_ += piece;
    }
    return true;
  }

  // The next inflated piece; false at the end of the bytes or the member, or on a gzip error.
  bool refill() {
    while (gzip_ != nullptr && status_ == Z_OK) {
      gzip_->next_out = reinterpret_cast<Bytef*>(buffer_);
      gzip_->avail_out = sizeof(buffer_);
      status_ = inflate(gzip_, Z_NO_FLUSH);
      const size_t produced = sizeof(buffer_) - gzip_->avail_out;
      if (status_ != Z_OK && status_ != Z_STREAM_END) gzip_failed_ = true;
      // Input used up before the member's end: truncated.
      if (status_ == Z_OK && produced == 0 && gzip_->avail_in == 0) {
        gzip_failed_ = true;
        status_ = Z_DATA_ERROR;
      }
      if (gzip_failed_) return false;
      if (produced > 0) {
        bytes_ = std::string_view(buffer_, produced);
        pos_ = 0;
        return true;
      }
    }
    return false;
  }

  std::string_view bytes_;
  size_t pos_ = 0;
  z_stream* gzip_ = nullptr;
  int status_ = Z_OK;
  bool gzip_failed_ = false;
  size_t total_ = 0;
  size_t consumed_ = 0;
  char buffer_[1 << 16];
};

constexpr int32_t kMagic = 2125659606;
constexpr int32_t kHasInputSymbols = 0x1;
constexpr int32_t kHasOutputSymbols = 0x2;

// What the best path works in.
struct BestPath {
  struct Predecessor {
    StdArc::StateId state = ::fst::kNoStateId;
    StdArc::Label output = 0;
  };
  std::vector<uint8_t> visited;
  std::vector<std::pair<StdArc::StateId, bool>> stack;
  std::vector<StdArc::StateId> order;
  std::vector<float> distance;
  std::vector<Predecessor> predecessor;
};

// Processing order: the reversed finish order of an explicit-stack depth-first search from the
// start, pushing successors in arc order.
void processing_order(const FlatFst& fst, BestPath& work) {
  std::vector<uint8_t>& visited = work.visited;
  auto& stack = work.stack;
  std::vector<StdArc::StateId>& order = work.order;
  visited.assign(fst.num_states(), 0);
  order.clear();
  // Each state is ordered once, and the stack holds about as many: grown once, not by doubling.
  order.reserve(fst.num_states());
  stack.reserve(fst.num_states());
  stack.assign(1, {fst.start, false});
  while (!stack.empty()) {
    const auto [state, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      order.push_back(state);
      continue;
    }
    if (visited[static_cast<size_t>(state)] != 0) continue;
    visited[static_cast<size_t>(state)] = 1;
    stack.emplace_back(state, true);
    const FlatFst::Range range = fst.ranges[static_cast<size_t>(state)];
    for (size_t a = range.begin; a < range.end; ++a) {
      const StdArc::StateId next = fst.arcs[a].nextstate;
      if (visited[static_cast<size_t>(next)] == 0) stack.emplace_back(next, false);
    }
  }
  std::reverse(order.begin(), order.end());
}

}  // namespace

StdVectorFst text_acceptor(std::string_view text) {
  StdVectorFst acceptor;
  acceptor.ReserveStates(static_cast<StdArc::StateId>(text.size() + 1));
  StdArc::StateId state = acceptor.AddState();
  acceptor.SetStart(state);
  for (char c : text) {
    const StdArc::StateId next = acceptor.AddState();
    const auto label = static_cast<StdArc::Label>(static_cast<unsigned char>(c));
    acceptor.AddArc(state, StdArc(label, label, Weight::One(), next));
    state = next;
  }
  acceptor.SetFinal(state, Weight::One());
  return acceptor;
}

// The composition of the text with the grammar, expanded state by state in number order, with only
// the states that lie on a complete path kept. The result is what expanding the composition into a
// vector transducer and connecting it gives, state numbers, arc order and known properties alike,
// without ever storing the states that no complete path reaches (most of them: every token the
// grammar tries at every position that the text does not continue).
namespace {

// OpenFst's delayed composition, read state by state. It is expanded once, in number order, so its
// cache keeps only the state being read (a larger cache only costs memory and collection work; the
// states and arcs are the same). False when it has too many arcs for a flat transducer.
bool expand_delayed(::fst::ComposeFst<StdArc>& compose, FlatFst& out) {
  out.start = compose.Start();
  for (::fst::StateIterator<::fst::ComposeFst<StdArc>> states(compose); !states.Done(); states.Next()) {
    const StdArc::StateId state = states.Value();
    out.add_state(compose.Final(state).Value());
    for (::fst::ArcIterator<::fst::ComposeFst<StdArc>> arcs(compose, state); !arcs.Done(); arcs.Next()) {
      if (out.too_many_arcs()) return false;
      out.add_arc(arcs.Value());
    }
  }
  return true;
}

// State numbers by (position, grammar state) while one text is expanded: an open-addressing table
// whose slots count as free unless they carry the current stamp, so that a thread reuses one
// table from text to text without clearing it.
//
// The expansion only asks for the states of the few positions it is working on. So when the table
// fills, it first drops the keys below a bound the caller gives (keys no later call asks for), and
// grows only when what is left still fills a quarter of it. It then holds about the states of
// those positions whatever the length of the text: small enough to stay in the cache, and a long
// text does not make it grow (on a thread's first long text, the new memory of a grown table cost
// more than the expansion itself).
class StateNumbers {
 public:
  void start_text() {
    next_stamp();
    count_ = 0;
    if (slots_.size() < 1024) slots_.assign(1024, Slot{});
  }

  // The number of the key, or nothing after storing `number` as its number. `lowest_key_asked()`
  // gives a key below which no later call asks; it is called only when the table fills.
  template <typename LowestKeyAsked>
  std::optional<StdArc::StateId> find_or_add(uint64_t key, StdArc::StateId number, LowestKeyAsked lowest_key_asked) {
    size_t slot = slot_of(key);
    if (slots_[slot].stamp == stamp_) return slots_[slot].number;
    if (2 * (count_ + 1) > slots_.size()) {
      make_room(lowest_key_asked());
      slot = slot_of(key);
    }
    slots_[slot] = {key, stamp_, number};
    ++count_;
    return std::nullopt;
  }

  // Gives each number held the one `new_number` gives it; kNoStateId marks a state dropped.
  template <typename NewNumber>
  void renumber(NewNumber new_number) {
    for (Slot& entry : slots_) {
      if (entry.stamp == stamp_ && entry.number != ::fst::kNoStateId) entry.number = new_number(entry.number);
    }
  }

 private:
  void next_stamp() {
    if (++stamp_ == 0) {  // after 2^32 stamps: clear once and start the stamps over
      std::fill(slots_.begin(), slots_.end(), Slot{});
      stamp_ = 1;
    }
  }

  // Keeps the keys from `lowest` on, under a new stamp, in a table twice as large when they fill
  // more than a quarter of it.
  void make_room(uint64_t lowest) {
    kept_.clear();
    for (const Slot& entry : slots_) {
      if (entry.stamp == stamp_ && entry.key >= lowest) kept_.push_back(entry);
    }
    if (4 * (kept_.size() + 1) > slots_.size()) slots_.assign(slots_.size() * 2, Slot{});
    next_stamp();
    for (Slot entry : kept_) {
      entry.stamp = stamp_;
      slots_[slot_of(entry.key)] = entry;
    }
    count_ = kept_.size();
  }

  struct Slot {
    uint64_t key = 0;
    uint32_t stamp = 0;
    StdArc::StateId number = 0;
  };

  size_t slot_of(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots_[slot].stamp == stamp_ && slots_[slot].key != key) slot = (slot + 1) & mask;
    return slot;
  }

  std::vector<Slot> slots_;
  std::vector<Slot> kept_;
  uint32_t stamp_ = 0;
  size_t count_ = 0;
};

// What the expansion and the connection after it work in.
struct Scratch {
  StateNumbers numbers;
  // (position, grammar state) of the states not yet expanded, after some expanded ones.
  std::vector<std::pair<size_t, StdArc::StateId>> tuples;
  std::vector<uint8_t> live;
  std::vector<StdArc::StateId> renumbered;
};

// Drops from `out`, whose states are all expanded while the targets from its size on are still
// to be expanded, the states that reach neither a final state nor such a target. Their arcs are
// all known, so nothing expanded later changes that, and connection would drop them; the other
// states keep their order, so the connected result is the same. Gives the numbers held in the
// table their new values (the dropped states' kNoStateId) and returns how many were dropped.
size_t drop_dead_states(FlatFst& out, Scratch& scratch) {
  const size_t count = out.num_states();
  std::vector<uint8_t>& alive = scratch.live;
  alive.assign(count, 0);
  mark_reaching(out, 1, alive);
  const size_t dropped = keep_marked(out, alive, scratch.renumbered);
  const std::vector<StdArc::StateId>& renumbered = scratch.renumbered;
  scratch.numbers.renumber([&](StdArc::StateId state) {
    const auto old = static_cast<size_t>(state);
    return old < count ? renumbered[old] : static_cast<StdArc::StateId>(old - dropped);
  });
  return dropped;
}

// The same expansion done directly for a text chain on the left of a grammar whose arcs are known
// to be sorted by input label. For such a pair the delayed composition (sequence filter, sorted
// matchers) has one filter state and matches on the grammar side at every state: the state of
// (position i, grammar state q) gets, in this order, one arc per input-epsilon arc of q (staying at
// i) and one per arc of q reading byte i of the text (moving to i + 1), each in q's arc order; new
// states are numbered when first met as a target, and states are expanded in number order.
//
// Only states that may still lie on a complete path are numbered: a state whose grammar state can
// read neither the next byte nor (at the end of the text) end there is dead, and so is everything
// after it, so leaving it out keeps every state that connection keeps, in the same order.
// False when the expansion would hold too many arcs.
bool expand_chain(std::string_view text, const StdVectorFst& grammar, const ChainIndex& index, Scratch& scratch,
                  FlatFst& out) {
  const auto grammar_states = static_cast<uint64_t>(grammar.NumStates());
  std::vector<std::pair<size_t, StdArc::StateId>>& tuples = scratch.tuples;
  size_t first = 0;  // the number of the state in tuples[0]
  tuples.clear();
  scratch.numbers.start_text();
  size_t s = 0;  // the state being expanded
  // Targets lie at their source's position or the next, and states are expanded in number order,
  // so no state asks for a position below the lowest one of the states from s on.
  const auto lowest_key_asked = [&] {
    size_t lowest = text.size();
    for (size_t t = s - first; t < tuples.size(); ++t) lowest = std::min(lowest, tuples[t].first);
    return static_cast<uint64_t>(lowest) * grammar_states;
  };
  const auto number_of = [&](size_t position, StdArc::StateId q) {
    const uint64_t key = static_cast<uint64_t>(position) * grammar_states + static_cast<uint64_t>(q);
    const auto number = static_cast<StdArc::StateId>(first + tuples.size());
    if (const auto known = scratch.numbers.find_or_add(key, number, lowest_key_asked)) return *known;
    tuples.emplace_back(position, q);
    return number;
  };
  out.start = number_of(0, grammar.Start());
  // Most states die within a few bytes (a token the text does not continue); those expanded are
  // dropped whenever the states have doubled since the last time, so what is kept grows with the
  // states on complete paths rather than with all those tried.
  size_t next_drop = 8192;
  for (; s < first + tuples.size(); ++s) {
    if (s >= next_drop) {
      const size_t dropped = drop_dead_states(out, scratch);
      tuples.erase(tuples.begin(), tuples.begin() + static_cast<std::ptrdiff_t>(s - first));
      s -= dropped;
      first = s;
      next_drop = std::max<size_t>(8192, 2 * s);
    }
    // Expanded states are dropped once they outnumber the others, so the list stays about as long
    // as the states of a position or two.
    if (s - first >= 4096 && 2 * (s - first) >= tuples.size()) {
      tuples.erase(tuples.begin(), tuples.begin() + static_cast<std::ptrdiff_t>(s - first));
      first = s;
    }
    if (out.too_many_arcs()) return false;
    const auto [position, q] = tuples[s - first];
    const ChainIndex::State& state = index.states[static_cast<size_t>(q)];
    out.add_state(position == text.size() ? ::fst::Times(Weight::One(), Weight(state.final_weight)).Value()
                                          : kInfinity);
    // A target let by on its folded bytes can still be seen to be dead here.
    if (!index.may_continue(q, text, position)) continue;
    const StdArc* begin = index.arcs.data() + state.epsilon_end;
    const StdArc* end = index.arcs.data() + state.end_arc;
    for (const StdArc* arc = index.arcs.data() + state.first_arc; arc != begin; ++arc) {
      if (!index.target_may_continue(static_cast<size_t>(arc - index.arcs.data()), text, position)) continue;
      const StdArc::StateId target = number_of(position, arc->nextstate);
      if (target != ::fst::kNoStateId) out.add_arc(StdArc(0, arc->olabel, ::fst::Times(Weight::One(), arc->weight), target));
    }
    if (position < text.size()) {
      const auto label = static_cast<StdArc::Label>(static_cast<unsigned char>(text[position]));
      const StdArc* arc = std::lower_bound(begin, end, label, [](const StdArc& a, StdArc::Label l) { return a.ilabel < l; });
      for (; arc != end && arc->ilabel == label; ++arc) {
        if (!index.target_may_continue(static_cast<size_t>(arc - index.arcs.data()), text, position + 1)) continue;
        const StdArc::StateId target = number_of(position + 1, arc->nextstate);
        if (target != ::fst::kNoStateId) {
          out.add_arc(StdArc(label, arc->olabel, ::fst::Times(Weight::One(), arc->weight), target));
        }
      }
    }
  }
  return !out.too_many_arcs();
}

}  // namespace

bool connected_composition(std::string_view text, const Grammar::Impl& impl, FlatFst& result) {
  result.clear();
  Scratch& scratch = work_buffers<Scratch>();
  uint64_t properties = 0;
  // Expanded into the result and connected there, so that a text's states are held once.
  if (impl.chain && impl.chain->shapes[ChainIndex::shape_of(text)].chain) {
    properties = impl.chain->shapes[ChainIndex::shape_of(text)].composed_properties;
    if (!expand_chain(text, impl.fst, *impl.chain, scratch, result)) {
      result.clear();
      return false;
    }
  } else {
    const StdVectorFst acceptor = text_acceptor(text);
    ::fst::CacheOptions cache;
    cache.gc = true;
    cache.gc_limit = 0;
    // The composition holds a shallow copy of the grammar: its arc lists are shared, not copied.
    ::fst::ComposeFst<StdArc> compose(acceptor, impl.fst, cache);
    properties = composed_properties(compose);
    if (!expand_delayed(compose, result)) properties |= ::fst::kError;
  }
  if ((properties & ::fst::kError) != 0) {
    result.clear();
    return false;
  }
  if (result.start == ::fst::kNoStateId || result.num_states() == 0) {
    result.clear();
    return true;
  }

  // Every state was reached from the start; keep those that reach a final state.
  mark_live(result, true, scratch.live);
  if (scratch.live[static_cast<size_t>(result.start)] != 3) {
    result.clear();
    return true;
  }
  keep_live(result, scratch.live);
  // The known properties of the expanded copy after connecting (what deleting states keeps, plus
  // accessible and coaccessible). Epsilon removal chooses its way from them.
  result.properties = ::fst::DeleteStatesProperties(properties) | ::fst::kAccessible | ::fst::kCoAccessible;
  return true;
}

bool connected_composition(std::string_view text, const Grammar::Impl& impl, StdVectorFst& result) {
  FlatFst flat;
  if (!connected_composition(text, impl, flat)) return false;
  to_vector(flat, result);
  return true;
}

// The shortest distances from the start in the processing order below, each state remembering the
// first arc that gave its distance; the best final state is the first in number order with the
// lowest total.
std::optional<std::string> best_output(const FlatFst& result) {
  if (result.num_states() == 0 || result.start == ::fst::kNoStateId) return std::nullopt;
  const size_t count = result.num_states();
  BestPath& work = work_buffers<BestPath>();
  std::vector<float>& distance = work.distance;
  std::vector<BestPath::Predecessor>& predecessor = work.predecessor;
  distance.assign(count, kInfinity);
  predecessor.assign(count, BestPath::Predecessor{});
  distance[static_cast<size_t>(result.start)] = 0.0f;
  processing_order(result, work);
  for (const StdArc::StateId state : work.order) {
    const float here = distance[static_cast<size_t>(state)];
    if (here == kInfinity) continue;
    const FlatFst::Range range = result.ranges[static_cast<size_t>(state)];
    for (size_t a = range.begin; a < range.end; ++a) {
      const StdArc& arc = result.arcs[a];
      const float candidate = here + arc.weight.Value();
      auto& there = distance[static_cast<size_t>(arc.nextstate)];
      if (there > candidate) {
        there = candidate;
        predecessor[static_cast<size_t>(arc.nextstate)] = {state, arc.olabel};
      }
    }
  }

  StdArc::StateId best = ::fst::kNoStateId;
  float best_total = kInfinity;
  for (size_t state = 0; state < count; ++state) {
    const float final_weight = result.finals[state];
    if (final_weight == kInfinity) continue;
    const float total = distance[state] + final_weight;
    if (total < best_total) {
      best_total = total;
      best = static_cast<StdArc::StateId>(state);
    }
  }
  if (best == ::fst::kNoStateId) return std::nullopt;

  std::string bytes;
  for (StdArc::StateId state = best; predecessor[static_cast<size_t>(state)].state != ::fst::kNoStateId;
       state = predecessor[static_cast<size_t>(state)].state) {
    const StdArc::Label output = predecessor[static_cast<size_t>(state)].output;
    if (output != 0) bytes.push_back(static_cast<char>(output & 0xFF));
  }
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

namespace {

// The transducer apply works on.
struct Applied {
  FlatFst fst;
};

}  // namespace

// Room the composition's arrays get at once in a workspace: enough for long texts. Reserved pages
// cost nothing until written, while arrays grown by doubling write every smaller copy on the way
// (a new process's first long text paid for about twice the pages it kept, and copied them).
constexpr size_t kReservedStates = size_t{1} << 19;
constexpr size_t kReservedArcs = size_t{1} << 20;

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
  const WorkspaceLease lease;
  FlatFst& result = work_buffers<Applied>().fst;
  if (result.arcs.capacity() < kReservedArcs) {
    result.finals.reserve(kReservedStates);
    result.ranges.reserve(kReservedStates);
    result.arcs.reserve(kReservedArcs);
  }
  if (!connected_composition(text, grammar.impl(), result)) return std::nullopt;
  if (result.num_states() == 0 || result.start == ::fst::kNoStateId) return std::nullopt;
  if (!remove_epsilons(result, Unreached::kLeft)) return std::nullopt;
  std::optional<std::string> bytes = best_output(result);
  if (!bytes || bytes->empty()) return std::nullopt;
  return utf8::lossy(*bytes);
}

namespace {

// The grammar of the OpenFst binary file the reader gives; null when it is not such a file.
std::unique_ptr<Grammar::Impl> parse(Reader& reader) {
  int32_t magic = 0, version = 0, flags = 0;
  uint64_t properties = 0;
  int64_t start = 0, states = 0, arcs_total = 0;
  std::string fst_type, arc_type;
  if (!reader.read(magic) || magic != kMagic) return nullptr;
  if (!reader.read_string(fst_type) || fst_type != "vector") return nullptr;
  if (!reader.read_string(arc_type) || arc_type != "standard") return nullptr;
  if (!reader.read(version) || version < 2) return nullptr;
  if (!reader.read(flags) || (flags & (kHasInputSymbols | kHasOutputSymbols)) != 0) return nullptr;
  if (!reader.read(properties) || !reader.read(start) || !reader.read(states) || !reader.read(arcs_total)) {
    return nullptr;
  }
  // Each state takes at least 12 bytes, so a count beyond that is a damaged file.
  if (states < 0 || static_cast<uint64_t>(states) > reader.remaining() / 12) return nullptr;
  if (start < -1 || start >= states || (start == -1 && states > 0)) return nullptr;

  auto impl = std::make_unique<Grammar::Impl>();
  impl->fst.ReserveStates(static_cast<StdArc::StateId>(states));
  for (int64_t s = 0; s < states; ++s) impl->fst.AddState();
  for (int64_t s = 0; s < states; ++s) {
    float final_weight = 0;
    int64_t arc_count = 0;
    if (!reader.read(final_weight) || !reader.read(arc_count)) return nullptr;
    if (arc_count < 0 || static_cast<uint64_t>(arc_count) > reader.remaining() / 16) return nullptr;
    const auto state = static_cast<StdArc::StateId>(s);
    impl->fst.SetFinal(state, Weight(final_weight));
    impl->fst.ReserveArcs(state, static_cast<size_t>(arc_count));
    for (int64_t a = 0; a < arc_count; ++a) {
      int32_t input = 0, output = 0, next = 0;
      float weight = 0;
      if (!reader.read(input) || !reader.read(output) || !reader.read(weight) || !reader.read(next)) {
        return nullptr;
      }
      if (next < 0 || next >= states || input < 0 || output < 0) return nullptr;
      impl->fst.AddArc(state, StdArc(input, output, Weight(weight), next));
    }
  }
  if (start >= 0) impl->fst.SetStart(static_cast<StdArc::StateId>(start));
  impl->index();
  return impl;
}

}  // namespace

std::optional<Grammar> parse_binary(std::string_view bytes) {
  Reader reader(bytes);
  std::unique_ptr<Grammar::Impl> impl = parse(reader);
  if (!impl) return std::nullopt;
  return Grammar(std::move(impl));
}

std::optional<Grammar> parse_gzip_binary(std::string_view member, bool* bad_gzip) {
  if (bad_gzip != nullptr) *bad_gzip = false;
  // The trailer's last four bytes are the inflated size (modulo 2^32).
  uint32_t total = 0;
  if (member.size() >= 18) std::memcpy(&total, member.data() + member.size() - 4, sizeof(total));
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  // Holds a 64 KiB buffer: on the heap, not on the caller's stack.
  auto reader = std::make_unique<Reader>(stream, total);
  std::unique_ptr<Grammar::Impl> impl = parse(*reader);
  const bool whole = reader->finish_gzip();
  inflateEnd(&stream);
  if (!whole || reader->gzip_failed()) {
    if (bad_gzip != nullptr) *bad_gzip = true;
    return std::nullopt;
  }
  if (!impl) return std::nullopt;
  return Grammar(std::move(impl));
}

std::optional<std::string> inflate_gzip(std::string_view bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[1 << 16];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(buffer, sizeof(buffer) - stream.avail_out);
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;  // truncated member
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace engine

engine::Grammar load_gz(std::string_view gzip_member) {
  bool bad_gzip = false;
  std::optional<engine::Grammar> grammar = engine::parse_gzip_binary(gzip_member, &bad_gzip);
  if (bad_gzip) {
    std::fputs("bundled grammar is valid gzip\n", stderr);
    std::abort();
  }
  if (!grammar) {
    std::fputs("bundled grammar is valid OpenFST binary\n", stderr);
    std::abort();
  }
  return std::move(*grammar);
}

}  // namespace fst
