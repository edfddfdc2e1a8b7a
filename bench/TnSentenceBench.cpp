// Throughput of the rule-based English written-to-spoken normalizer through its C functions:
// bytes per second of agent-reply text through nemo_tn_normalize_sentence (every sentence span
// offered to every class) and, for contrast, through the whole-text nemo_tn_normalize.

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

void BM_TnNormalizeWhole(benchmark::State& state) { run(state, nemo_tn_normalize); }
BENCHMARK(BM_TnNormalizeWhole)->Arg(1)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
