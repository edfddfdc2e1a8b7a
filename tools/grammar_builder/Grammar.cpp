/*
 * Builds byte-level transducers from strings and combines them into larger grammars. Labels are
 * single UTF-8 bytes and label 0 means no byte, so a character outside ASCII is a chain of arcs.
 * Weights are costs that add along a path, and the cheapest path is preferred. Most combinators
 * copy their arguments and return a new transducer; optimize, compose and difference also hand the
 * copy to the script layer and bring it back through unwrap, which turns a failed operation into
 * an exception.
 */
#include "tools/grammar_builder/Grammar.hpp"

#include <fst/arcsort.h>
#include <fst/closure.h>
#include <fst/concat.h>
#include <fst/invert.h>
#include <fst/project.h>
#include <fst/script/compose.h>
#include <fst/script/connect.h>
#include <fst/script/decode.h>
#include <fst/script/determinize.h>
#include <fst/script/difference.h>
#include <fst/script/encode.h>
#include <fst/script/minimize.h>
#include <fst/script/rmepsilon.h>
#include <fst/union.h>

#include <stdexcept>

namespace gb {

// The heavy algorithms (epsilon removal, determinization, minimization, composition, difference,
// connection) run through OpenFst's script layer, whose instantiations for the standard arc are
// compiled once into libfstscript: instantiating them here made this the slowest file of the
// build. The script layer calls the same templates with the same options, so the grammars come
// out the same.
namespace {

namespace script = ::fst::script;

// A script-layer handle on a copy of f (copy on write: it shares f's states until changed).
script::VectorFstClass wrap(const Fst& f) { return script::VectorFstClass(f); }

// Returns a copy, so the result outlives the wrapper. The error property is checked here because
// OpenFst can mark a failed result instead of throwing.
Fst unwrap(script::MutableFstClass& wrapped) {
  const auto* fst = dynamic_cast<const Fst*>(wrapped.GetMutableFst<Arc>());
  if (fst == nullptr) throw std::runtime_error("the script layer returned another kind of transducer");
  if (fst->Properties(::fst::kError, false)) throw std::runtime_error("a transducer operation failed");
  return *fst;
}

// Drops states that cannot be reached from the start or cannot reach a final state.
Fst connect(const Fst& f) {
  script::VectorFstClass wrapped = wrap(f);
  script::Connect(&wrapped);
  return unwrap(wrapped);
}

}  // namespace

Fst accept(std::string_view s, float w) { return cross(s, s, w); }

// Pairs the strings byte by byte and pads the shorter one with label 0: "ab" to "x" becomes the
// arcs a:x and b:0. The weight sits on the final state, so it is paid once whatever the length.
Fst cross(std::string_view in, std::string_view out, float w) {
  Fst f;
  Arc::StateId state = f.AddState();
  f.SetStart(state);
  const size_t length = std::max(in.size(), out.size());
  for (size_t i = 0; i < length; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could become negative labels where char is
    // signed.
    const Arc::Label input = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
    const Arc::Label output = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
    const Arc::StateId next = f.AddState();
    f.AddArc(state, Arc(input, output, Weight::One(), next));
    state = next;
  }
  f.SetFinal(state, Weight(w));
  return f;
}

namespace {

template <typename Change>
Fst relabel(const Fst& source, Change change) {
  Fst f(source);
  for (Arc::StateId s = 0; s < f.NumStates(); ++s) {
    for (::fst::MutableArcIterator<Fst> arcs(&f, s); !arcs.Done(); arcs.Next()) {
      Arc arc = arcs.Value();
      change(arc);
      arcs.SetValue(arc);
    }
  }
  return f;
}

}  // namespace

// Reads anything `in` accepts and then writes anything the input side of `out` accepts. The two
// are not matched up: each input goes with each output.
Fst cross(const Fst& in, const Fst& out) { return concat({del(in), invert(del(out))}); }

Fst insert(std::string_view out, float w) { return cross("", out, w); }

// Keeps the input labels and weights and clears only what is written.
Fst del(const Fst& acceptor) {
  return relabel(acceptor, [](Arc& arc) { arc.olabel = 0; });
}

Fst del(std::string_view s) { return cross(s, ""); }

// With no parts the result has a start state but no final one, so it accepts nothing, not even the
// empty string.
Fst unite(const std::vector<Fst>& parts) {
  if (parts.empty()) {
    Fst none;
    none.SetStart(none.AddState());
    return none;
  }
  // Union reserves room for exactly the states it adds, so without room for all of them up front
  // every part would move every state before it (quadratic in the parts of a long string map).
  size_t states = 1;
  for (const Fst& part : parts) states += static_cast<size_t>(part.NumStates());
  Fst f(parts.front());
  f.ReserveStates(static_cast<Fst::StateId>(states));
  for (size_t i = 1; i < parts.size(); ++i) ::fst::Union(&f, parts[i]);
  return f;
}

// Starting from the empty string makes an empty list accept exactly the empty string.
Fst concat(const std::vector<Fst>& parts) {
  Fst f = accept("");
  for (const Fst& part : parts) ::fst::Concat(&f, part);
  return f;
}

Fst star(const Fst& f) {
  Fst result(f);
  ::fst::Closure(&result, ::fst::CLOSURE_STAR);
  return result;
}

Fst plus(const Fst& f) {
  Fst result(f);
  ::fst::Closure(&result, ::fst::CLOSURE_PLUS);
  return result;
}

Fst opt(const Fst& f) { return unite({f, accept("")}); }

// Chains `min` required copies and then `max - min` optional ones: 1 to 3 digits become one digit
// followed by two optional digits.
Fst repeat(const Fst& f, int min, int max) {
  std::vector<Fst> parts;
  for (int i = 0; i < min; ++i) parts.push_back(f);
  for (int i = min; i < max; ++i) parts.push_back(opt(f));
  return concat(parts);
}

// Adds the cost on final states only, so a path pays it once on leaving. The nesting matters:
// star(weighted(f, w)) pays w for each repetition, weighted(star(f), w) once for the whole run.
Fst weighted(const Fst& source, float w) {
  Fst f(source);
  for (Arc::StateId s = 0; s < f.NumStates(); ++s) {
    const Weight final_weight = f.Final(s);
    if (final_weight != Weight::Zero()) f.SetFinal(s, ::fst::Times(final_weight, Weight(w)));
  }
  return f;
}

// Feeds what `a` writes into `b`. The matcher looks labels up by search, which needs the arcs
// sorted on the side where the two meet.
Fst compose(const Fst& a, const Fst& b) {
  Fst left(a), right(b);
  ::fst::ArcSort(&left, ::fst::OLabelCompare<Arc>());
  ::fst::ArcSort(&right, ::fst::ILabelCompare<Arc>());
  script::VectorFstClass result = wrap(Fst());
  script::Compose(wrap(left), wrap(right), &result);
  return connect(unwrap(result));
}

Fst input_side(const Fst& f) {
  Fst result(f);
  ::fst::Project(&result, ::fst::ProjectType::INPUT);
  return result;
}

Fst output_side(const Fst& f) {
  Fst result(f);
  ::fst::Project(&result, ::fst::ProjectType::OUTPUT);
  return result;
}

Fst invert(const Fst& f) {
  Fst result(f);
  ::fst::Invert(&result);
  return result;
}

// Accepts what `a` accepts and `b` does not, keeping the weights of `a`. OpenFst requires the
// second operand to be an unweighted, deterministic acceptor without epsilons, hence the cleared
// weights and the optimize call on `b`.
Fst difference(const Fst& a, const Fst& b) {
  Fst left = optimize(a);
  Fst right = optimize(relabel(b, [](Arc& arc) { arc.weight = Weight::One(); }));
  // The relabelling above clears arc weights only; costs set by weighted() sit on final states and
  // are cleared here.
  for (Arc::StateId s = 0; s < right.NumStates(); ++s) {
    if (right.Final(s) != Weight::Zero()) right.SetFinal(s, Weight::One());
  }
  ::fst::ArcSort(&left, ::fst::OLabelCompare<Arc>());
  ::fst::ArcSort(&right, ::fst::ILabelCompare<Arc>());
  script::VectorFstClass result = wrap(Fst());
  script::Difference(wrap(left), wrap(right), &result);
  return connect(unwrap(result));
}

// Shrinks a transducer without changing what it maps or costs. Only arcs that neither read nor
// write are removed as epsilons, so inserted output survives.
Fst optimize(Fst f) {
  script::VectorFstClass wrapped = wrap(f);
  // The defaults of the templates' own overloads: connect, no threshold, the shortest delta.
  script::RmEpsilon(&wrapped, script::RmEpsilonOptions(::fst::AUTO_QUEUE, true, script::WeightClass::Zero(wrapped.WeightType()),
                                                       ::fst::kNoStateId, ::fst::kShortestDelta));
  // Packs input, output and weight into one label, so determinization sees a plain acceptor and
  // works even where one input has several outputs. The result can therefore still be ambiguous on
  // its input: a:x and a:y stay two arcs. Decoding needs this same encoder.
  script::EncodeMapperClass encoder(wrapped.ArcType(), ::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
  script::Encode(&wrapped, &encoder);
  script::VectorFstClass determinized = wrap(Fst());
  script::Determinize(wrapped, &determinized,
                      script::DeterminizeOptions(::fst::kDelta, script::WeightClass::Zero(wrapped.WeightType())));
  script::Minimize(&determinized);
  script::Decode(&determinized, encoder);
  if (determinized.Properties(::fst::kError, false)) throw std::runtime_error("optimization failed");
  return unwrap(determinized);
}

// Two pairs with the same input and different outputs both stay, at equal cost.
Fst string_map(const std::vector<std::pair<std::string, std::string>>& pairs, float w) {
  std::vector<Fst> parts;
  parts.reserve(pairs.size());
  for (const auto& [in, out] : pairs) parts.push_back(cross(in, out));
  return weighted(optimize(unite(parts)), w);
}

Fst string_set(const std::vector<std::string>& strings) {
  std::vector<Fst> parts;
  for (const std::string& s : strings) parts.push_back(accept(s));
  return optimize(unite(parts));
}

Fst byte_range(unsigned char low, unsigned char high) {
  Fst f;
  const Arc::StateId start = f.AddState();
  const Arc::StateId end = f.AddState();
  f.SetStart(start);
  f.SetFinal(end, Weight::One());
  // The counter is wider than a byte because an unsigned char would wrap from 255 to 0 and never
  // pass a `high` of 0xFF.
  for (unsigned value = low; value <= high; ++value) f.AddArc(start, Arc(value, value, Weight::One(), end));
  return f;
}

// Accepts one well-formed UTF-8 character. The narrowed second bytes keep out overlong forms
// (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4). Byte 0 is left
// out because label 0 is epsilon.
Fst any_char() {
  const Fst tail = byte_range(0x80, 0xBF);
  static const Fst chars = optimize(unite({
      byte_range(0x01, 0x7F),
      concat({byte_range(0xC2, 0xDF), tail}),
      concat({accept("\xE0"), byte_range(0xA0, 0xBF), tail}),
      concat({byte_range(0xE1, 0xEC), tail, tail}),
      concat({accept("\xED"), byte_range(0x80, 0x9F), tail}),
      concat({byte_range(0xEE, 0xEF), tail, tail}),
      concat({accept("\xF0"), byte_range(0x90, 0xBF), tail, tail}),
      concat({byte_range(0xF1, 0xF3), tail, tail, tail}),
      concat({accept("\xF4"), byte_range(0x80, 0x8F), tail, tail}),
  }));
  return chars;
}

// Cuts the set into characters by their lead byte, so E2 82 AC is one three-byte member and not
// three separate bytes.
Fst chars(std::string_view set) {
  std::vector<std::string> members;
  for (size_t i = 0; i < set.size();) {
    size_t length = 1;
    const auto lead = static_cast<unsigned char>(set[i]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    members.emplace_back(set.substr(i, length));
    i += length;
  }
  return string_set(members);
}

Fst any_char_except(std::string_view set) { return optimize(difference(any_char(), chars(set))); }

Fst digit() { return byte_range('0', '9'); }

Fst ascii_letter() { return unite({byte_range('a', 'z'), byte_range('A', 'Z')}); }

// At each position either the rule applies or one character passes at `identity_weight`. With a
// weight of 1, copying three characters costs 3, so a rule that covers them for less wins.
Fst rewrite(const Fst& rule, const Fst& sigma, float identity_weight) {
  return star(unite({rule, weighted(sigma, identity_weight)}));
}

// Rebuilds the start so that a path reads its first byte before it writes anything. Output that
// stood ahead of that byte is moved behind it, with costs and mappings unchanged. The source must
// have a start state and no cycle of input-epsilon arcs reachable from it through such arcs alone,
// or the walk below would never end.
Fst read_first(const Fst& source) {
  struct Pending {
    Arc::StateId state;
    std::vector<Arc::Label> output;
    float weight;
  };
  // Every path of input-epsilon arcs from the start, with what it writes.
  std::vector<Pending> ends;
  std::vector<Pending> stack{{source.Start(), {}, 0.0f}};
  while (!stack.empty()) {
    // Has to be a copy: the entry is popped at once, and the pushes below may move the stack's
    // storage.
    Pending here = stack.back();
    stack.pop_back();
    for (::fst::ArcIterator<Fst> arcs(source, here.state); !arcs.Done(); arcs.Next()) {
      const Arc& arc = arcs.Value();
      if (arc.ilabel != 0) continue;
      Pending next{arc.nextstate, here.output, here.weight + arc.weight.Value()};
      if (arc.olabel != 0) next.output.push_back(arc.olabel);
      stack.push_back(std::move(next));
    }
    ends.push_back(std::move(here));
  }
  Fst f(source);
  const Arc::StateId start = f.AddState();
  // Writes labels from state `from` as a chain of input-epsilon arcs ending in `to`.
  const auto chain = [&f](Arc::StateId from, const std::vector<Arc::Label>& labels, Arc::StateId to) {
    if (labels.empty()) {
      f.AddArc(from, Arc(0, 0, Weight::One(), to));
      return;
    }
    for (size_t i = 0; i < labels.size(); ++i) {
      // The last label leads straight to `to`, so n labels need n - 1 new states.
      const Arc::StateId next = i + 1 == labels.size() ? to : f.AddState();
      f.AddArc(from, Arc(0, labels[i], Weight::One(), next));
      from = next;
    }
  };
  for (const Pending& end : ends) {
    // Paths that end without reading a byte keep their output and full cost through a final state
    // of their own.
    if (source.Final(end.state) != Weight::Zero()) {
      const Arc::StateId last = f.AddState();
      f.SetFinal(last, Weight(end.weight + source.Final(end.state).Value()));
      chain(start, end.output, last);
    }
    for (::fst::ArcIterator<Fst> arcs(source, end.state); !arcs.Done(); arcs.Next()) {
      const Arc& arc = arcs.Value();
      if (arc.ilabel == 0) continue;
      std::vector<Arc::Label> written = end.output;
      if (arc.olabel != 0) written.push_back(arc.olabel);
      const Arc::StateId after_input = f.AddState();
      // The whole cost so far goes on the reading arc. If the source writes "ab" and then has the
      // arc x:y, the new path reads x and then writes a, b and y before it joins the source's next
      // state.
      f.AddArc(start, Arc(arc.ilabel, 0, Weight(end.weight + arc.weight.Value()), after_input));
      chain(after_input, written, arc.nextstate);
    }
  }
  // Moving the start cuts off the old prefix, and connect removes whatever no path reaches any
  // more.
  f.SetStart(start);
  return connect(f);
}

// Sorts in place, unlike the functions above that return a new transducer.
void sort_input(Fst& f) { ::fst::ArcSort(&f, ::fst::ILabelCompare<Arc>()); }

}  // namespace gb
