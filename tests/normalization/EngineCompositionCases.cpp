// The engine's composition keeps only the states on complete paths while it expands. The best
// path and its tie-breaks depend on the state numbers, the arc order and the known properties of
// the connected result, so these must be exactly those of expanding OpenFst's delayed composition
// into a vector transducer and connecting it. Checked on the real grammars (cyclic French and
// Hindi grammars included) for mixed sentences, their tag renderings and texts with no path.
#include <gtest/gtest.h>

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "normalization/src/fst/composition.hpp"
#include "normalization/src/fst/driver.hpp"
#include "normalization/src/fst/languages.hpp"
#include "tests/normalization/MixedCorpus.hpp"

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;

uint32_t bits(float value) {
  uint32_t out = 0;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

enum class Properties { kCompared, kIgnored };

// Empty when equal; otherwise where they first differ.
std::string difference(const StdVectorFst& expected, const StdVectorFst& actual,
                       Properties properties = Properties::kCompared) {
  if (expected.NumStates() != actual.NumStates()) {
    return "states " + std::to_string(expected.NumStates()) + " vs " + std::to_string(actual.NumStates());
  }
  // No state: no complete path, and apply gives no output before looking at anything else.
  if (expected.NumStates() == 0) return {};
  if (expected.Start() != actual.Start()) return "start";
  const uint64_t expected_properties = expected.Properties(::fst::kFstProperties, false);
  if (properties == Properties::kCompared && expected_properties != actual.Properties(::fst::kFstProperties, false)) {
    return "known properties";
  }
  for (StdArc::StateId s = 0; s < expected.NumStates(); ++s) {
    if (bits(expected.Final(s).Value()) != bits(actual.Final(s).Value())) return "final weight of " + std::to_string(s);
    if (expected.NumArcs(s) != actual.NumArcs(s)) return "arc count of " + std::to_string(s);
    ::fst::ArcIterator<StdVectorFst> a(expected, s), b(actual, s);
    for (; !a.Done(); a.Next(), b.Next()) {
      const StdArc& x = a.Value();
      const StdArc& y = b.Value();
      if (x.ilabel != y.ilabel || x.olabel != y.olabel || x.nextstate != y.nextstate ||
          bits(x.weight.Value()) != bits(y.weight.Value())) {
        return "arcs of " + std::to_string(s);
      }
    }
  }
  return {};
}

// The engine's passes work on flat arrays; compared here as vector transducers. Past the
// connected composition they keep no known properties (nothing reads them), so only states, arcs
// and weights are compared there.
std::string flat_difference(const StdVectorFst& expected, const ::fst::engine::FlatFst& actual,
                            Properties properties = Properties::kIgnored) {
  StdVectorFst held;
  ::fst::engine::to_vector(actual, held);
  return difference(expected, held, properties);
}

// How often the engine removed epsilons itself (rather than handing over to OpenFst).
int direct_removals = 0;

void expect_same_composition(const ::fst::LazyGrammar& lazy, const std::string& text) {
  const auto& impl = const_cast<::fst::LazyGrammar&>(lazy).get().impl();
  const StdVectorFst& grammar = impl.fst;
  const StdVectorFst acceptor = ::fst::engine::text_acceptor(text);
  StdVectorFst expected(::fst::ComposeFst<StdArc>(acceptor, grammar));
  ASSERT_FALSE(expected.Properties(::fst::kError, false));
  ::fst::Connect(&expected);
  StdVectorFst actual;
  ASSERT_TRUE(::fst::engine::connected_composition(text, impl, actual));
  ASSERT_EQ(difference(expected, actual), "") << lazy.member() << ": " << text;
  ::fst::engine::FlatFst flat;
  ASSERT_TRUE(::fst::engine::connected_composition(text, impl, flat));
  ASSERT_EQ(flat_difference(expected, flat, Properties::kCompared), "") << lazy.member() << " flat: " << text;
  if (expected.NumStates() == 0) return;
  ::fst::RmEpsilon(&expected);
  // The engine leaves the states the start no longer reaches; its best path is still the one
  // through OpenFst's result.
  ::fst::engine::FlatFst left = flat;
  ASSERT_TRUE(::fst::engine::remove_epsilons(left, ::fst::engine::Unreached::kLeft));
  ::fst::engine::FlatFst reference;
  ::fst::engine::from_vector(expected, reference);
  ASSERT_EQ(::fst::engine::best_output(left), ::fst::engine::best_output(reference)) << lazy.member() << ": " << text;
  ::fst::engine::FlatFst direct = flat;
  if (::fst::engine::remove_epsilons_directly(direct)) {
    ++direct_removals;
    ASSERT_EQ(flat_difference(expected, direct), "") << lazy.member() << " without epsilons: " << text;
  } else {
    ASSERT_EQ(flat_difference(actual, direct, Properties::kCompared), "") << lazy.member() << " left as it was: " << text;
  }
  ASSERT_TRUE(::fst::engine::remove_epsilons(flat));
  ASSERT_EQ(flat_difference(expected, flat), "") << lazy.member() << " without epsilons: " << text;
}

std::vector<std::string> texts() {
  std::vector<std::string> out = normalization_corpus::mixed_sentences(40, 3);
  out.insert(out.end(), {"", " ", "I have $5.", "Done \xE2\x9C\x85 see https://example.org/a-b at 3:30 PM.",
                         "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF 2024\xE5\xB9\xB4 3\xE6\x9C\x88", "vingt-et-un 21 1,5",
                         std::string("a\0 5", 4)});  // a zero byte reads as an epsilon arc
  return out;
}

TEST(EngineCompositionTest, KeepsTheNumbersArcsAndPropertiesOfTheExpandedConnectedComposition) {
  struct Language {
    ::fst::LazyGrammar& classify;
    ::fst::LazyGrammar& verbalize;
  };
  const std::vector<Language> languages = {{::fst::en::CLASSIFY, ::fst::en::VERBALIZE},
                                           {::fst::fr::CLASSIFY, ::fst::fr::VERBALIZE},
                                           {::fst::hi::CLASSIFY, ::fst::hi::VERBALIZE},
                                           {::fst::ja::CLASSIFY, ::fst::ja::VERBALIZE}};
  for (const Language& language : languages) {
    for (const std::string& text : texts()) {
      expect_same_composition(language.classify, text);
      const std::optional<std::string> tags = ::fst::engine::apply(language.classify.get(), text);
      if (!tags) continue;
      ::fst::driver::TagParser parser(*tags);
      for (const ::fst::driver::Field& token : parser.fields()) {
        for (const std::string& candidate : ::fst::driver::permute(::fst::driver::FieldList{token})) {
          expect_same_composition(language.verbalize, candidate);
        }
      }
    }
  }
  for (const std::string& text : texts()) expect_same_composition(::fst::en::POST, text);
  // The engine's own epsilon removal was the one compared for most compositions.
  EXPECT_GT(direct_removals, 500);
}

// Long texts: hundreds of thousands of states, so the expansion drops the numbers of the positions
// it has passed many times over; the result must not show it.
TEST(EngineCompositionTest, LongTextsKeepTheSameNumbersWhileThePositionsPassedAreForgotten) {
  const auto groups = [](size_t width) {
    std::string text;
    for (size_t i = 0; text.size() < 1000; ++i) {
      if (i % (width + 1) == width) {
        text.push_back(' ');
      } else {
        text.push_back(static_cast<char>('0' + (i * 7 + 3) % 10));
      }
    }
    return text;
  };
  std::string line;
  for (const std::string& sentence : normalization_corpus::mixed_sentences(40, 5)) {
    line += sentence + ' ';
    if (line.size() > 3000) break;
  }
  for (::fst::LazyGrammar* classify : {&::fst::en::CLASSIFY, &::fst::de::CLASSIFY, &::fst::es::CLASSIFY,
                                       &::fst::fr::CLASSIFY, &::fst::hi::CLASSIFY, &::fst::ja::CLASSIFY,
                                       &::fst::zh::CLASSIFY}) {
    for (const std::string& text : {groups(3), groups(10), line}) expect_same_composition(*classify, text);
  }
}

// A workspace is borrowed for the length of a call and given back to one pool of the process: a
// thread that starts later works in the buffers earlier calls grew (the workspace given back last),
// a lease taken inside another keeps the thread's workspace, and leases held at once never share
// one. Outside a lease a thread works in a workspace of its own.
TEST(EngineWorkspaceTest, ANewThreadReusesTheBuffersOfEarlierCallsButCallsAtOnceNeverShare) {
  using ::fst::engine::current_workspace;
  using ::fst::engine::Workspace;
  using ::fst::engine::WorkspaceLease;
  Workspace* first = nullptr;
  std::thread([&] {
    const WorkspaceLease lease;
    first = &current_workspace();
    current_workspace().get<std::vector<int>>().assign(5000, 1);
    {
      const WorkspaceLease nested;
      EXPECT_EQ(&current_workspace(), first);
    }
    EXPECT_EQ(&current_workspace(), first);
  }).join();

  Workspace* second = nullptr;
  size_t capacity = 0;
  std::thread([&] {
    Workspace* own = &current_workspace();
    {
      const WorkspaceLease lease;
      second = &current_workspace();
      capacity = current_workspace().get<std::vector<int>>().capacity();
    }
    EXPECT_EQ(&current_workspace(), own);
    EXPECT_NE(own, first);
  }).join();
  EXPECT_EQ(second, first);
  EXPECT_GE(capacity, 5000u);

  // Two leases at once: the second thread takes its lease while the first still holds one.
  std::atomic<int> step{0};
  Workspace* held[2] = {nullptr, nullptr};
  std::thread one([&] {
    const WorkspaceLease lease;
    held[0] = &current_workspace();
    step = 1;
    while (step != 2) std::this_thread::yield();
  });
  std::thread two([&] {
    while (step != 1) std::this_thread::yield();
    const WorkspaceLease lease;
    held[1] = &current_workspace();
    step = 2;
  });
  one.join();
  two.join();
  EXPECT_NE(held[0], held[1]);
  EXPECT_TRUE(held[0] == first || held[1] == first);
}

// Texts normalized on several threads at once, each call in a borrowed workspace, read exactly as
// they do one at a time.
TEST(EngineWorkspaceTest, TextsAppliedOnManyThreadsAtOnceReadAsTheyDoOneAtATime) {
  std::vector<std::string> inputs = texts();
  std::string long_line;
  for (const std::string& sentence : normalization_corpus::mixed_sentences(20, 9)) long_line += sentence + ' ';
  inputs.push_back(long_line);
  std::vector<std::optional<std::string>> expected;
  for (const std::string& text : inputs) expected.push_back(::fst::engine::apply(::fst::en::CLASSIFY.get(), text));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < inputs.size(); ++i) {
          const size_t k = (i + static_cast<size_t>(t) * 7) % inputs.size();
          if (::fst::engine::apply(::fst::en::CLASSIFY.get(), inputs[k]) != expected[k]) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
