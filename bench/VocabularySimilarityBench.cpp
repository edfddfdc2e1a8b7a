// The rescorer's string similarity (lower-casing, character edit distance, character counts) of
// 100 vocabulary terms against 300 transcript words, all from Debian's word list (wamerican),
// beside its floor: as many byte-level edit distances of the same ASCII pairs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/asr/vocabulary/rescorer/RescorerText.hpp"
#include "speech/foundation/StringUtils.hpp"

namespace {

struct Words {
  std::vector<std::string> terms;       // 100
  std::vector<std::string> transcript;  // 300
};

// Every 97th plain ASCII word of the list (letters only) for the terms, the ones between for the
// transcript, so that both hold short and long words, capitalised and not.
const Words& words() {
  static const Words made = [] {
    std::ifstream list("/usr/share/dict/american-english");
    if (!list) throw std::runtime_error("/usr/share/dict/american-english is missing (scripts/setup installs wamerican)");
    std::vector<std::string> plain;
    for (std::string word; std::getline(list, word);) {
      bool letters = !word.empty();
      for (char c : word) letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
      if (letters) plain.push_back(word);
    }
    Words w;
    for (std::size_t i = 0; i < plain.size() && (w.terms.size() < 100 || w.transcript.size() < 300); ++i) {
      if (i % 97 == 0 && w.terms.size() < 100) {
        w.terms.push_back(plain[i]);
      } else if (i % 97 == 50 && w.transcript.size() < 300) {
        w.transcript.push_back(plain[i]);
      }
    }
    return w;
  }();
  return made;
}

void VocabularySimilarity100x300(benchmark::State& state) {
  const Words& w = words();
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::milli> ours{0}, floor{0};
  double sum = 0;
  long distances = 0;
  for (auto _ : state) {
    // Alternating, so that both see the same machine.
    auto started = Clock::now();
    for (const std::string& term : w.terms) {
      for (const std::string& word : w.transcript) sum += vocastrand::asr::vocabulary::stringSimilarity(term, word);
    }
    ours += Clock::now() - started;
    started = Clock::now();
    for (const std::string& term : w.terms) {
      for (const std::string& word : w.transcript) {
        distances += vocastrand::StringUtils::levenshteinDistance(std::span<const char>(term.data(), term.size()),
                                                                  std::span<const char>(word.data(), word.size()));
      }
    }
    floor += Clock::now() - started;
  }
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(distances);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours.count() / iterations;
  state.counters["floor_ms"] = floor.count() / iterations;
  state.counters["ratio"] = ours.count() / floor.count();
}

BENCHMARK(VocabularySimilarity100x300)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
