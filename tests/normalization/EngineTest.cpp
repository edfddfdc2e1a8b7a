// Grammar application on hand-made transducers: best path, tie-breaks, outputs and file form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "normalization/src/fst/engine.hpp"

namespace {

using fst::engine::apply;
using fst::engine::ArcSpec;
using fst::engine::Grammar;
using fst::engine::StateSpec;

constexpr float kNotFinal = std::numeric_limits<float>::infinity();

int32_t b(char c) { return static_cast<unsigned char>(c); }

TEST(EngineTest, CopiesTextThroughAnIdentityGrammar) {
  // One state that copies a, b and c.
  const Grammar g = Grammar::from_states(0, {{0.0f, {{b('a'), b('a'), 0, 0}, {b('b'), b('b'), 0, 0}, {b('c'), b('c'), 0, 0}}}});
  EXPECT_EQ(apply(g, "abcab"), "abcab");
  EXPECT_EQ(apply(g, "abd"), std::nullopt) << "a text the grammar does not accept gives no output";
}

TEST(EngineTest, LowestTotalWeightWins) {
  // a → "x" costs 3; a → "yy" costs 1 + 1.
  const Grammar g = Grammar::from_states(
      0, {{kNotFinal, {{b('a'), b('x'), 3, 1}, {b('a'), b('y'), 1, 2}}}, {0.0f, {}}, {kNotFinal, {{0, b('y'), 1, 1}}}});
  EXPECT_EQ(apply(g, "a"), "yy");
}

TEST(EngineTest, EqualCompletePathsEndingInDifferentStatesPreferTheLowerNumberedFinalState) {
  // Both paths cost 1 and end in different final states; the composition numbers the state reached
  // by the first arc lower, so its output wins. Final weights take part in the total.
  const Grammar first = Grammar::from_states(
      0, {{kNotFinal, {{b('a'), b('x'), 1, 1}, {b('a'), b('y'), 1, 2}}}, {0.0f, {}}, {0.0f, {}}});
  EXPECT_EQ(apply(first, "a"), "x");
  const Grammar swapped = Grammar::from_states(
      0, {{kNotFinal, {{b('a'), b('y'), 1, 2}, {b('a'), b('x'), 1, 1}}}, {0.0f, {}}, {0.0f, {}}});
  EXPECT_EQ(apply(swapped, "a"), "y");
  const Grammar final_weights = Grammar::from_states(
      0, {{kNotFinal, {{b('a'), b('x'), 1, 1}, {b('a'), b('y'), 1, 2}}}, {0.5f, {}}, {0.0f, {}}});
  EXPECT_EQ(apply(final_weights, "a"), "y");
}

TEST(EngineTest, EqualWaysIntoOneStateKeepTheFirstRelaxed) {
  // Two arcs of equal weight from the start into state 1; the one relaxed first stays. Epsilon
  // removal in OpenFst lists a state's arcs in reverse, so the grammar's later arc is relaxed first.
  const auto grammar = [](char first, char second) {
    return Grammar::from_states(0, {{kNotFinal, {{b('a'), b(first), 1, 1}, {b('a'), b(second), 1, 1}}},
                                    {kNotFinal, {{b('b'), b('z'), 0, 2}}},
                                    {0.0f, {}}});
  };
  EXPECT_EQ(apply(grammar('x', 'y'), "ab"), "yz");
  EXPECT_EQ(apply(grammar('y', 'x'), "ab"), "xz");
}

TEST(EngineTest, EpsilonOnlyOutputsAndEmptyTexts) {
  const Grammar deleting = Grammar::from_states(0, {{kNotFinal, {{b('a'), 0, 0, 1}}}, {0.0f, {}}});
  EXPECT_EQ(apply(deleting, "a"), std::nullopt) << "a path whose outputs are all epsilon gives no output";
  EXPECT_EQ(apply(deleting, ""), std::nullopt) << "the grammar has no path for the empty text";

  // The empty text: the grammar's best output for it.
  const Grammar inserting = Grammar::from_states(0, {{kNotFinal, {{0, b('h'), 0, 1}}}, {kNotFinal, {{0, b('i'), 0, 2}}}, {0.0f, {}}});
  EXPECT_EQ(apply(inserting, ""), "hi");
  EXPECT_EQ(apply(inserting, "x"), std::nullopt);

  const Grammar accepts_empty = Grammar::from_states(0, {{0.0f, {}}});
  EXPECT_EQ(apply(accepts_empty, ""), std::nullopt) << "an empty best output counts as no output";
}

TEST(EngineTest, IllFormedOutputBytesBecomeReplacementCharacters) {
  // a → FF ; b → E2 82 (a truncated three-byte sequence) ; c → é as two bytes.
  const Grammar g = Grammar::from_states(
      0, {{0.0f,
           {{b('a'), 0xFF, 0, 0}, {b('b'), 0xE2, 0, 1}, {b('c'), 0xC3, 0, 2}}},
          {kNotFinal, {{0, 0x82, 0, 0}}},
          {kNotFinal, {{0, 0xA9, 0, 0}}}});
  EXPECT_EQ(apply(g, "a"), "\xEF\xBF\xBD");
  EXPECT_EQ(apply(g, "bc"), "\xEF\xBF\xBD\xC3\xA9");
  EXPECT_EQ(apply(g, "cac"), "\xC3\xA9\xEF\xBF\xBD\xC3\xA9");
}

TEST(EngineTest, OutputLabelsContributeTheirLowEightBits) {
  const Grammar g = Grammar::from_states(0, {{kNotFinal, {{b('a'), 0x141, 0, 1}}}, {0.0f, {}}});
  EXPECT_EQ(apply(g, "a"), "A");
}

TEST(EngineTest, InputEpsilonCyclesEndAfterOnePass) {
  // State 0 may insert x any number of times at cost 1 each; the best path inserts none.
  const Grammar g = Grammar::from_states(0, {{kNotFinal, {{0, b('x'), 1, 0}, {b('a'), b('a'), 0, 1}}}, {0.0f, {}}});
  EXPECT_EQ(apply(g, "a"), "a");
}

TEST(EngineTest, ReadsTheBinaryFileForm) {
  // A hand-written file: start 0, state 0 copies 'q' to state 1, state 1 final.
  std::string file;
  const auto put = [&file](const auto& value) { file.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
  const auto put_string = [&](const std::string& s) {
    put(static_cast<int32_t>(s.size()));
    file += s;
  };
  put(int32_t{2125659606});
  put_string("vector");
  put_string("standard");
  put(int32_t{2});
  put(int32_t{0});
  put(uint64_t{0});
  put(int64_t{0});  // start
  put(int64_t{2});  // states
  put(int64_t{0});  // arcs (not filled in)
  put(kNotFinal);
  put(int64_t{1});
  put(int32_t{'q'});
  put(int32_t{'Q'});
  put(0.0f);
  put(int32_t{1});
  put(0.0f);
  put(int64_t{0});
  const std::optional<Grammar> g = fst::engine::parse_binary(file);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->start(), 0);
  EXPECT_EQ(g->num_states(), 2);
  EXPECT_EQ(g->num_arcs(), 1);
  EXPECT_EQ(apply(*g, "q"), "Q");

  EXPECT_FALSE(fst::engine::parse_binary(file.substr(0, file.size() - 3)).has_value()) << "truncated";
  std::string other_type = file;
  std::memcpy(other_type.data() + 8, "VECTOR", 6);
  EXPECT_FALSE(fst::engine::parse_binary(other_type).has_value()) << "only the vector type is read";
  std::string other_magic = file;
  other_magic[0] ^= 1;
  EXPECT_FALSE(fst::engine::parse_binary(other_magic).has_value());
  std::string with_symbols = file;
  std::memcpy(with_symbols.data() + 4 + 10 + 12 + 4, "\x01", 1);
  EXPECT_FALSE(fst::engine::parse_binary(with_symbols).has_value()) << "symbol tables are not supported";
  EXPECT_FALSE(fst::engine::inflate_gzip("not gzip at all").has_value());
}

}  // namespace
