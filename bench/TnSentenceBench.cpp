// Throughput of the rule-based English written-to-spoken normalizer through its C functions:
// bytes per second of agent-reply text through nemo_tn_normalize_sentence (every sentence span
// offered to every class) and, for contrast, the whole-text nemo_tn_normalize on texts that are one
// expression each (on a whole reply it reads nothing and returns the input unchanged, so timing it
// there would time a copy).

#include <benchmark/benchmark.h>

#include <string>

#include "normalization/nemo.h"

namespace {

// Prose with the forms the classes read: money, dates, times, measures, phones, addresses, URLs.
const std::string kReply =
    "Dr. Smith paid $1,234.56 on January 5, 2024 at 7:30 pm for 2.5 kg of parts. Call (555) 123-4567 or "
    "write to john.doe@example.com; the office is at 123 Main St, Springfield, IL 12345. The 1990s build "
    "ran 3/4 of the 21st test suite in 12:30:45 and used 50% of 16 GB. Henry VIII would approve of "
    "https://www.example.com/index.html, version 2020-21, model ABC123 and 5-10 retries.\n";

std::string replies(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kReply;
  return text;
}

void run(benchmark::State& state, char* (*normalize)(const char*)) {
  const std::string text = replies(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    char* out = normalize(text.c_str());
    benchmark::DoNotOptimize(out);
    nemo_free_string(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

void BM_TnNormalizeSentence(benchmark::State& state) { run(state, nemo_tn_normalize_sentence); }
BENCHMARK(BM_TnNormalizeSentence)->Arg(1)->Arg(16);

// Single expressions the whole-text normalizer reads; each one is checked to change. Each is one
// expression of one class as a whole ("21st", not "the 21st": two words are no one class's text,
// so the whole-text reading leaves them as they are, as it should).
const char* const kExpressions[] = {"$1,234.56", "January 5, 2024", "7:30 pm", "2.5 kg", "(555) 123-4567",
                                    "john.doe@example.com", "50%", "21st"};

void BM_TnNormalizeWholeExpressions(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (const char* text : kExpressions) {
    char* out = nemo_tn_normalize(text);
    const bool changed = out != nullptr && std::string(out) != text;
    nemo_free_string(out);
    if (!changed) {
      state.SkipWithError((std::string("nemo_tn_normalize leaves \"") + text + "\" unchanged").c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (const char* text : kExpressions) {
      char* out = nemo_tn_normalize(text);
      benchmark::DoNotOptimize(out);
      nemo_free_string(out);
      bytes += static_cast<std::int64_t>(std::char_traits<char>::length(text));
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_TnNormalizeWholeExpressions);

}  // namespace

BENCHMARK_MAIN();
