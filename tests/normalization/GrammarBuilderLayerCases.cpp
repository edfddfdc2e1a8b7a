// The grammar builder's helper layer: what its transducers read and write.
#include <gtest/gtest.h>

#include <fst/compose.h>
#include <fst/shortest-path.h>

#include <optional>
#include <set>
#include <string>

#include "tools/grammar_builder/Grammar.hpp"
#include "tools/grammar_builder/Numbers.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace {

using gb::Fst;

// Every output the transducer writes for the text (finite languages only).
std::set<std::string> outputs(const Fst& f, const std::string& text) {
  // Composing an acceptor of the text with the transducer leaves the paths that read exactly that
  // text, so "a" against a rule for "ab" gives nothing.
  Fst result = gb::output_side(gb::compose(gb::accept(text), f));
  std::set<std::string> strings;
  // A depth-first walk over pairs of a state and the bytes written on the way to it. A state
  // reached by two paths may carry two outputs, so no visited set is kept, and a cycle would keep
  // the loop running.
  std::vector<std::pair<gb::Arc::StateId, std::string>> stack{{result.Start(), ""}};
  // A missing start state marks an empty result, and it must not reach Final or ArcIterator. An
  // empty set therefore means the text was rejected, while a set holding "" means it was accepted
  // with nothing written.
  if (result.Start() == ::fst::kNoStateId) return strings;
  while (!stack.empty()) {
    auto [state, written] = stack.back();
    stack.pop_back();
    // A final weight of Zero marks a state that is not final. The arcs of a final state are still
    // followed, because a longer output may pass through it.
    if (result.Final(state) != gb::Weight::Zero()) strings.insert(written);
    for (::fst::ArcIterator<Fst> arcs(result, state); !arcs.Done(); arcs.Next()) {
      std::string next = written;
      // Label 0 is epsilon and writes nothing; other labels are taken as single bytes, so é is
      // built up over two arcs.
      if (arcs.Value().olabel != 0) next += static_cast<char>(arcs.Value().olabel);
      stack.emplace_back(arcs.Value().nextstate, next);
    }
  }
  return strings;
}

// The cheapest output for the text.
std::optional<std::string> best(const Fst& f, const std::string& text) {
  Fst path;
  ::fst::ShortestPath(gb::compose(gb::accept(text), f), &path);
  if (path.Start() == ::fst::kNoStateId) return std::nullopt;
  std::string written;
  // ShortestPath leaves one chain of states, so the first arc of a state is its only one and the
  // chain ends at the state without arcs.
  for (gb::Arc::StateId state = path.Start(); path.NumArcs(state) > 0;) {
    ::fst::ArcIterator<Fst> arc(path, state);
    if (arc.Value().olabel != 0) written += static_cast<char>(arc.Value().olabel);
    state = arc.Value().nextstate;
  }
  return written;
}

// The empty cases matter as much as the readings: half of a crossed string, or a third "a" where
// repeat allows one to two, must leave no path. The key "10" starts with the key "1", so the map
// has to read it to its end.
TEST(GrammarBuilderLayer, CrossesInsertionsAndDeletions) {
  EXPECT_EQ(outputs(gb::cross("ab", "xyz"), "ab"), (std::set<std::string>{"xyz"}));
  EXPECT_EQ(outputs(gb::concat({gb::insert("<"), gb::accept("a"), gb::del("b")}), "ab"), (std::set<std::string>{"<a"}));
  EXPECT_EQ(outputs(gb::cross(gb::unite({gb::accept("a"), gb::accept("bb")}), gb::accept("c")), "bb"), (std::set<std::string>{"c"}));
  EXPECT_TRUE(outputs(gb::cross("ab", "x"), "a").empty());
  EXPECT_EQ(outputs(gb::string_map({{"1", "one"}, {"2", "two"}, {"10", "ten"}}), "10"), (std::set<std::string>{"ten"}));
  EXPECT_EQ(outputs(gb::repeat(gb::accept("a"), 1, 2), "aa"), (std::set<std::string>{"aa"}));
  EXPECT_TRUE(outputs(gb::repeat(gb::accept("a"), 1, 2), "aaa").empty());
}

TEST(GrammarBuilderLayer, CharacterClassesReadWholeUtf8Characters) {
  const Fst any = gb::any_char();
  EXPECT_EQ(outputs(any, "\xC3\xA9"), (std::set<std::string>{"\xC3\xA9"}));
  EXPECT_EQ(outputs(any, "\xF0\x9F\x98\x80"), (std::set<std::string>{"\xF0\x9F\x98\x80"}));
  EXPECT_TRUE(outputs(any, "\xC3").empty()) << "a truncated sequence is no character";
  EXPECT_TRUE(outputs(any, "\xED\xA0\x80").empty()) << "surrogates are no characters";
  // The excluded dash is E2 80 94 and its neighbour E2 80 93, so the two part at the last byte;
  // excluding by lead byte would lose both.
  const Fst not_punct = gb::any_char_except("!\xE2\x80\x94");
  EXPECT_TRUE(outputs(not_punct, "!").empty());
  EXPECT_TRUE(outputs(not_punct, "\xE2\x80\x94").empty());
  EXPECT_EQ(outputs(not_punct, "\xE2\x80\x93"), (std::set<std::string>{"\xE2\x80\x93"})) << "a neighbour of an excluded character";
  EXPECT_EQ(outputs(gb::chars("a\xC3\xA9"), "\xC3\xA9"), (std::set<std::string>{"\xC3\xA9"}));
}

TEST(GrammarBuilderLayer, RewriteTakesTheRuleWhereverItApplies) {
  const Fst rule = gb::unite({gb::cross("a", "b"), gb::cross("  ", " ")});
  // any_char covers "a" and the space too, so the costs must favour the rule over copying, which
  // is why best is checked here. Four spaces become two pairs and so two spaces.
  const Fst rewriter = gb::rewrite(rule, gb::any_char(), 0.5f);
  EXPECT_EQ(best(rewriter, "banana"), "bbnbnb");
  EXPECT_EQ(best(rewriter, "x    y"), "x  y");
  EXPECT_EQ(best(rewriter, ""), "");
}

TEST(GrammarBuilderLayer, ReadFirstKeepsEveryOutputButStartsWithInput) {
  // "ab" fits both the first alternative and the third, which costs 2 more, so it has two outputs
  // and a clear cheapest one. "1" also writes "!" after its last input.
  const Fst token = gb::unite({gb::concat({gb::insert("<n>"), gb::plus(gb::byte_range('a', 'c'))}),
                               gb::concat({gb::insert("<d>"), gb::cross("1", "one"), gb::insert("!")}),
                               gb::weighted(gb::concat({gb::insert("<x>"), gb::accept("ab")}), 2.0f)});
  const Fst moved = gb::read_first(token);
  for (::fst::ArcIterator<Fst> arcs(moved, moved.Start()); !arcs.Done(); arcs.Next()) {
    EXPECT_NE(arcs.Value().ilabel, 0) << "the start reads before it writes";
  }
  // "11" and "" fit no alternative, so both sides must agree on rejection as well.
  for (const std::string text : {"a", "ab", "cab", "1", "11", ""}) {
    EXPECT_EQ(outputs(moved, text), outputs(token, text)) << text;
    EXPECT_EQ(best(moved, text), best(token, text)) << text;
  }
  EXPECT_EQ(best(moved, "ab"), "<n>ab");
}

// The states reached after reading the text from the start, through input-epsilon arcs on both sides.
std::set<gb::Arc::StateId> reached(const Fst& f, const std::string& text) {
  std::set<gb::Arc::StateId> states{f.Start()};
  // Follows arcs that read nothing. The set passed by value doubles as the visited set: a state is
  // queued only when newly inserted, so epsilon cycles end.
  const auto close = [&f](std::set<gb::Arc::StateId> from) {
    std::vector<gb::Arc::StateId> pending(from.begin(), from.end());
    while (!pending.empty()) {
      const gb::Arc::StateId state = pending.back();
      pending.pop_back();
      for (::fst::ArcIterator<Fst> arcs(f, state); !arcs.Done(); arcs.Next()) {
        if (arcs.Value().ilabel == 0 && from.insert(arcs.Value().nextstate).second) pending.push_back(arcs.Value().nextstate);
      }
    }
    return from;
  };
  states = close(states);
  // One step for each byte, then the closure again. If no arc reads a byte, the set becomes empty
  // and stays so.
  for (const char c : text) {
    std::set<gb::Arc::StateId> next;
    for (const gb::Arc::StateId state : states) {
      for (::fst::ArcIterator<Fst> arcs(f, state); !arcs.Done(); arcs.Next()) {
        if (arcs.Value().ilabel == static_cast<unsigned char>(c)) next.insert(arcs.Value().nextstate);
      }
    }
    states = close(next);
  }
  return states;
}

TEST(GrammarBuilderLayer, WholeRunTokenSequencesWriteWhatTokensStartWithOnce) {
  // Four tokens that may start at a digit, each writing a long tag before it, most of it shared.
  const Fst digits = gb::plus(gb::digit());
  std::vector<Fst> tokens;
  std::vector<std::string> written;
  for (const auto& [field, after] : std::vector<std::pair<std::string, std::string>>{{"integer", ""}, {"ordinal", "th"}, {"measure", "km"}, {"decimal", ".5"}}) {
    const std::string tag = "tokens { number { " + field + ": \"";
    tokens.push_back(gb::concat({gb::insert(tag), digits, gb::del(after), gb::insert("\" } }")}));
    written.push_back(tag + "3");
  }
  const Fst sequence = gb::whole_run_token_sequence(gb::unite(tokens));
  // After the first digit every token has written its tag. What they write alike is one path, so
  // the states reached are about the distinct prefixes of what they wrote (plus a few of the
  // sequence itself), not a chain for each token.
  std::set<std::string> prefixes;
  // The four texts share the 18 bytes of "tokens { number { " and differ in 11 more, so there are
  // 18 + 4 * 11 = 62 distinct prefixes; separate chains would need about 4 * 29 = 116 states and
  // break the bound of 74.
  for (const std::string& text : written) {
    for (size_t length = 1; length <= text.size(); ++length) prefixes.insert(text.substr(0, length));
  }
  EXPECT_LE(reached(sequence, "3").size(), prefixes.size() + 12);
  EXPECT_EQ(best(sequence, "3 4th 5km"),
            "tokens { number { integer: \"3\" } } tokens { number { ordinal: \"4\" } } tokens { number { measure: \"5\" } } ");
}

TEST(GrammarBuilderLayer, GroupedCardinalsSkipZeroGroupsAndReadSeparators) {
  // "12005" splits into "12" and "005", whose values give "12k" and "5". In "7000" the units are
  // zero, so neither their word nor the joining space is written.
  const gb::DigitGroup thousands{3, [](const std::string& d, bool) { return std::to_string(gb::value_of(d)) + "k"; }};
  const gb::DigitGroup units{3, [](const std::string& d, bool) { return std::to_string(gb::value_of(d)); }};
  const Fst numbers = gb::grouped_cardinal({thousands, units}, " ", "zero", ",");
  EXPECT_EQ(outputs(numbers, "12005"), (std::set<std::string>{"12k 5"}));
  EXPECT_EQ(outputs(numbers, "12,005"), (std::set<std::string>{"12k 5"}));
  EXPECT_EQ(outputs(numbers, "7000"), (std::set<std::string>{"7k"}));
  EXPECT_EQ(outputs(numbers, "0"), (std::set<std::string>{"zero"}));
  EXPECT_TRUE(outputs(numbers, "012").empty()) << "no leading zero";
  EXPECT_TRUE(outputs(numbers, "1,2345").empty());
  // The words are indexed by digit value: 3, 0 and 5 pick "iii", "o" and "v".
  EXPECT_EQ(outputs(gb::digit_by_digit({"o", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"}, "-"), "305"),
            (std::set<std::string>{"iii-o-v"}));
}

}  // namespace
