// English lexicon lookups over a fixture built from Debian's word list (wamerican): 100,000 words
// per iteration, through the phonemizer's texts and through single-word resolution, plus the
// lexicon load itself. Items are words, so items_per_second is words per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/WordListLexicon.hpp"

namespace {

using vocastrand::frontend::LexiconAssetCache;
using vocastrand::frontend::RivaruAneEnglishPhonemizer;

// Measures the English phonemizer on one shared fixture. The fixture writes the word list's
// lexicon to a JSON file, loads it through LexiconAssetCache, hands the resulting tables to the
// phonemizer, and lays the same words out twice: singly and joined into texts. Whichever benchmark
// runs first builds it, ahead of its timed loop, and the others reuse it.
constexpr std::size_t wordCount = 100000;
constexpr std::size_t wordsPerText = 100;

struct Fixture {
  Fixture() : lexicon(testsupport::buildWordListLexicon()) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ensureLoaded reads the folder.
    std::ofstream(dir.path() / "us_lexicon_cache.json") << lexicon.json;
    LexiconAssetCache cache;
    cache.ensureLoaded(dir.path(), lexicon.symbols);
    const auto tables = cache.lexicons();
    phonemizer = std::make_unique<RivaruAneEnglishPhonemizer>(tables.word, tables.caseSensitive,
                                                              std::unordered_map<std::string, std::string>{},
                                                              std::unordered_set<std::string>{".", ","});
    // The remainder repeats a shorter list and cuts a longer one: with 60,000 words, entry 60,000
    // is word 0 again. The list must not be empty.
    for (std::size_t i = 0; i < wordCount; ++i) words.push_back(lexicon.words[i % lexicon.words.size()]);
    for (std::size_t start = 0; start < words.size(); start += wordsPerText) {
      std::string text;
      // The min guards the last text should the counts stop dividing evenly; now 100,000 / 100
      // gives 1,000 full texts. The space after each word keeps the closing period apart from the
      // last one.
      for (std::size_t i = start; i < std::min(words.size(), start + wordsPerText); ++i) text += words[i] + " ";
      texts.push_back(text + ".");
    }
  }
  testsupport::TempDir dir;
  testsupport::WordListLexicon lexicon;
  std::unique_ptr<RivaruAneEnglishPhonemizer> phonemizer;
  std::vector<std::string> words;
  std::vector<std::string> texts;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Gives no answer for any word, so a lookup that misses adds next to no fallback time.
const RivaruAneEnglishPhonemizer::Fallback noFallback = [](const std::string&) {
  return std::optional<std::vector<std::string>>();
};

void BM_PhonemizeTextsOfListedWords(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const std::string& text : f.texts) benchmark::DoNotOptimize(f.phonemizer->phonemize(text, noFallback));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wordCount));
}
BENCHMARK(BM_PhonemizeTextsOfListedWords)->Unit(benchmark::kMillisecond);

void BM_ResolveListedWords(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const std::string& word : f.words) benchmark::DoNotOptimize(f.phonemizer->resolveWord(word, true, noFallback));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wordCount));
}
BENCHMARK(BM_ResolveListedWords)->Unit(benchmark::kMillisecond);

void BM_LoadWordListLexicon(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // A new object for each iteration, so that ensureLoaded does not meet one that has already
    // loaded. Its destruction is timed too.
    LexiconAssetCache cache;
    cache.ensureLoaded(f.dir.path(), f.lexicon.symbols);
    benchmark::DoNotOptimize(cache.isLoaded());
  }
  // Counts the lexicon's own words, not the 100,000 of the other two benchmarks.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.lexicon.words.size()));
}
BENCHMARK(BM_LoadWordListLexicon)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
