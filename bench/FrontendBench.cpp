// Throughput of the English text front end on agent-reply text: characters per second through
// the whole English normalizer (grammars, then the number passes when they change nothing), its
// own passes alone, SSML reading and phoneme chunking.

#include <benchmark/benchmark.h>

#include <string>

#include "speech/frontend/TTS/SSML/SSMLProcessor.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/frontend/TTS/Shared/PhonemeChunker.hpp"
#include "speech/text/Graphemes.hpp"

namespace {

using vocastrand::frontend::EnglishTextNormalizer;

// A reply as a coding agent writes it: prose, code spans, paths, URLs, bullets, numbers, emoji.
const std::string kAgentReply =
    "Done \xE2\x9C\x85 I fixed the flaky test in `tests/net/RetryTest.cpp` (ii) and bumped the timeout "
    "from 30 to 45 seconds. The root cause: the 2nd retry waited 1.5 s while the server's Retry-After "
    "said 3. See https://example.org/docs/retry#after for the rules.\n"
    "- (i) Ran `ctest -j8` 3 times: 181/181 passed at 3:30 PM.\n"
    "- (ii) The 1990s-era parser in src/legacy/parse_v2.c still has 007 warnings.\n"
    "- (iii) Memory stayed under 512 MB; peak was 498.7 MB on the 4th run.\n"
    "Next: port the '80s date code, then tag release 2024 \xF0\x9F\x9A\x80.\n";

std::string replies(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kAgentReply;
  return text;
}

void reportCharacters(benchmark::State& state, const std::string& text) {
  const auto characters = static_cast<double>(vocastrand::text::graphemeCount(text));
  state.counters["chars_per_second"] =
      benchmark::Counter(characters * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

void BM_NormalizerPasses(benchmark::State& state) {
  const std::string text = replies(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string out = EnglishTextNormalizer::spellNumericForms(EnglishTextNormalizer::spellRomanEnumerators(text));
    benchmark::DoNotOptimize(out);
  }
  reportCharacters(state, text);
}
BENCHMARK(BM_NormalizerPasses)->Arg(1)->Arg(16);

void BM_NormalizeForFrontend(benchmark::State& state) {
  const std::string text = replies(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(EnglishTextNormalizer::normalizeForFrontend(text));
  reportCharacters(state, text);
}
BENCHMARK(BM_NormalizeForFrontend)->Arg(1)->Arg(16);

// One long sentence of agent text that no sentence cut shortens (379 characters): the time of a
// single sentence, whose goal is under 10 ms.
const std::string kLongSentence =
    "I fixed the flaky test in `tests/net/RetryTest.cpp` and bumped the timeout from 30 to 45 seconds "
    "because the 2nd retry waited 1.5 s while the server's Retry-After said 3, then ran `ctest -j8` 3 "
    "times with 181/181 passed at 3:30 PM, and memory stayed under 512 MB with a peak of 498.7 MB on "
    "the 4th run, so the 1990s-era parser in src/legacy/parse_v2.c can wait until release 2024";

void BM_NormalizeLongSentence(benchmark::State& state) {
  benchmark::DoNotOptimize(EnglishTextNormalizer::normalizeForFrontend(kLongSentence));  // grammars loaded
  for (auto _ : state) benchmark::DoNotOptimize(EnglishTextNormalizer::normalizeForFrontend(kLongSentence));
  reportCharacters(state, kLongSentence);
}
BENCHMARK(BM_NormalizeLongSentence)->Unit(benchmark::kMillisecond);

void BM_SSMLProcess(benchmark::State& state) {
  const std::string text = replies(4) + "Say <phoneme ph=\"t ə m\">tomato</phoneme> and "
                                        "<say-as interpret-as=\"date\">12/25/2024</say-as>.";
  for (auto _ : state) benchmark::DoNotOptimize(vocastrand::frontend::SSMLProcessor::process(text));
  reportCharacters(state, text);
}
BENCHMARK(BM_SSMLProcess);

void BM_PhonemeChunker(benchmark::State& state) {
  const std::string text = replies(16);
  const bool scalars = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(vocastrand::frontend::PhonemeChunker::chunk(text, 510, scalars));
  reportCharacters(state, text);
}
BENCHMARK(BM_PhonemeChunker)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
