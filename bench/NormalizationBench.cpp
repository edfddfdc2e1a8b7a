// Grammar normalization speed: sentences per second of nemo_tn_fst("en") over 1,000 mixed
// sentences, the first call of each language (inflating and parsing its grammars), and the
// compressed and inflated size of every embedded grammar (as counters).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "normalization/nemo.h"
#include "normalization/src/fst/engine.hpp"
#include "normalization/src/fst/store.hpp"
#include "tests/normalization/MixedCorpus.hpp"

namespace {

// One iteration is a pass over the whole corpus, so the reported time is per corpus and the
// counter gives the per-sentence view.
void normalize_corpus(benchmark::State& state, const char* language, const std::vector<std::string>& corpus) {
  // The first call in a language inflates and parses its grammars; making it before the timed loop
  // keeps that one-off cost out of the figures.
  char* warm = nemo_tn_fst("warm up 1", language);
  nemo_free_string(warm);
  size_t sentences = 0;
  for (auto _ : state) {
    for (const std::string& sentence : corpus) {
      // The caller owns the returned string, so it is freed on each pass, after DoNotOptimize has
      // used it. The release is therefore part of the measured time.
      char* result = nemo_tn_fst(sentence.c_str(), language);
      benchmark::DoNotOptimize(result);
      nemo_free_string(result);
      ++sentences;
    }
  }
  // kIsRate divides the total by the measured time: 10 passes over 1,000 sentences in 2 s would
  // show 5,000.
  state.counters["sentences_per_second"] = benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kIsRate);
}

void BM_EnglishMixedCorpus(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the corpus is built once, before any timing.
  static const std::vector<std::string> corpus = normalization_corpus::mixed_sentences(1000);
  normalize_corpus(state, "en", corpus);
}
BENCHMARK(BM_EnglishMixedCorpus)->Unit(benchmark::kMillisecond);

void BM_EnglishPlainWords(benchmark::State& state) {
  // As many sentences as the mixed corpus, but one digit-free sentence repeated, so the two rates
  // can be set side by side.
  static const std::vector<std::string> corpus(1000, "The quick brown fox jumps over the lazy dog near the river bank.");
  normalize_corpus(state, "en", corpus);
}
BENCHMARK(BM_EnglishPlainWords)->Unit(benchmark::kMillisecond);

// Inflating and parsing one embedded grammar (what the first call of a language pays per grammar).
void BM_LoadGrammar(benchmark::State& state, const char* member) {
  // Looked up once outside the loop, so the timing covers load_gz and the destruction of the
  // grammar at the end of each iteration.
  const std::string_view bytes = fst::embedded_member(member);
  // Declared outside the loop because each grammar dies with its iteration; the same bytes are
  // parsed every time, so the last counts serve.
  int64_t states = 0, arcs = 0;
  for (auto _ : state) {
    const fst::engine::Grammar grammar = fst::load_gz(bytes);
    states = grammar.num_states();
    arcs = grammar.num_arcs();
  }
  state.counters["compressed_bytes"] = static_cast<double>(bytes.size());
  state.counters["states"] = static_cast<double>(states);
  state.counters["arcs"] = static_cast<double>(arcs);
}

}  // namespace

// The second argument only labels the case in the report; the string is what reaches
// embedded_member.
BENCHMARK_CAPTURE(BM_LoadGrammar, de_classify, "de_classify.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, de_verbalize, "de_verbalize.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, en_classify, "en_classify.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, en_verbalize, "en_verbalize.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, en_postprocess, "en_postprocess.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, es_classify, "es_classify.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, es_verbalize, "es_verbalize.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, fr_classify, "fr_classify.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, fr_verbalize, "fr_verbalize.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, hi_classify, "hi_classify.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, hi_verbalize, "hi_verbalize.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, hi_postprocess, "hi_postprocess.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, ja_classify, "ja_classify.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, ja_verbalize, "ja_verbalize.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, zh_classify, "zh_classify.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadGrammar, zh_verbalize, "zh_verbalize.fst")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
