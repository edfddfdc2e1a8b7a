// Grammar normalization at its worst: long digit runs, groups of digits, random bytes of the
// characters the grammars read, one long line and a long text, in every language, and adding many
// custom rules. The goal is at most 100 ms for any input of up to 1,000 bytes, and a cost linear
// in length beyond.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "normalization/nemo.h"
#include "tests/normalization/MixedCorpus.hpp"

namespace {

constexpr const char* kLanguages[] = {"en", "de", "es", "fr", "hi", "ja", "zh"};

std::string digits(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('0' + (i * 7 + 3) % 10));
  return text;
}

// Groups of `width` digits separated by spaces (telephone-like), `count` bytes in all.
std::string digit_groups(std::size_t count, std::size_t width) {
  std::string text;
  while (text.size() < count) {
    if (!text.empty()) text.push_back(' ');
    text += digits(width);
  }
  text.resize(count);
  if (text.back() == ' ') text.back() = '7';
  return text;
}

// Bytes drawn from what the classes read: digits, separators, signs, currency, a few letters.
std::string random_text(std::size_t count, std::uint32_t seed) {
  static const std::string alphabet = "0123456789 .,:/-$%+abcXYZ@#()'\"e";
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.push_back(alphabet[random() % alphabet.size()]);
  return text;
}

// Sentences of the mixed corpus joined with spaces (one line) or line breaks, up to `bytes`.
std::string corpus_text(std::size_t bytes, char joint) {
  static const std::vector<std::string> sentences = normalization_corpus::mixed_sentences(2000);
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (!text.empty()) text.push_back(joint);
    text += sentences[i % sentences.size()];
  }
  text.resize(bytes);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

void normalize(benchmark::State& state, const char* language, const std::string& text) {
  char* warm = nemo_tn_fst("1", language);
  nemo_free_string(warm);
  for (auto _ : state) {
    char* result = nemo_tn_fst(text.c_str(), language);
    benchmark::DoNotOptimize(result);
    nemo_free_string(result);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WorstCaseDigits(benchmark::State& state) {
  normalize(state, kLanguages[state.range(0)], digits(static_cast<std::size_t>(state.range(1))));
}

void BM_WorstCaseDigitGroups(benchmark::State& state) {
  normalize(state, kLanguages[state.range(0)], digit_groups(1000, static_cast<std::size_t>(state.range(1))));
}

// A thread's first long text. Each iteration normalizes on a new thread (the grammar is loaded
// before, as in a server whose request threads come and go); the time is the process's CPU time.
// The engine's buffers are borrowed from a pool of the process, so a new thread works in memory
// that earlier texts grew rather than paying for fresh memory of its own (only the process's
// first long texts do). range(1): digits in a group, or 0 for one run of 1,000 digits.
void BM_WorstCaseFirstUse(benchmark::State& state) {
  const char* language = kLanguages[state.range(0)];
  const auto width = static_cast<std::size_t>(state.range(1));
  const std::string text = width == 0 ? digits(1000) : digit_groups(1000, width);
  char* warm = nemo_tn_fst("1", language);
  nemo_free_string(warm);
  for (auto _ : state) {
    std::thread first_use([&] {
      char* result = nemo_tn_fst(text.c_str(), language);
      benchmark::DoNotOptimize(result);
      nemo_free_string(result);
    });
    first_use.join();
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_WorstCaseRandom(benchmark::State& state) {
  normalize(state, kLanguages[state.range(0)], random_text(1000, static_cast<std::uint32_t>(state.range(1))));
}

void BM_WorstCaseLongLine(benchmark::State& state) {
  normalize(state, "en", corpus_text(static_cast<std::size_t>(state.range(0)), ' '));
}

void BM_WorstCaseLongText(benchmark::State& state) {
  normalize(state, "en", corpus_text(static_cast<std::size_t>(state.range(0)), '\n'));
}

void language_arguments(benchmark::internal::Benchmark* bench, std::vector<int64_t> seconds) {
  for (int64_t language = 0; language < static_cast<int64_t>(std::size(kLanguages)); ++language) {
    for (int64_t second : seconds) bench->Args({language, second});
  }
}

void BM_AddCustomRules(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> spoken;
  for (std::size_t i = 0; i < count; ++i) spoken.push_back("custom rule number " + std::to_string(i));
  for (auto _ : state) {
    for (const std::string& form : spoken) nemo_add_rule(form.c_str(), "written");
    state.PauseTiming();
    nemo_clear_rules();
    state.ResumeTiming();
  }
  state.counters["rules_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate);
}

}  // namespace

// range(0): the language (en, de, es, fr, hi, ja, zh); range(1): digits, or the random seed.
BENCHMARK(BM_WorstCaseDigits)->Apply([](auto* b) { language_arguments(b, {300, 1000}); })
    ->Unit(benchmark::kMillisecond)->Iterations(2);
// range(1): digits in a group.
BENCHMARK(BM_WorstCaseDigitGroups)->Apply([](auto* b) { language_arguments(b, {3, 10}); })
    ->Unit(benchmark::kMillisecond)->Iterations(2);
// range(1): digits in a group, 0 for one run of 1,000 digits.
BENCHMARK(BM_WorstCaseFirstUse)->Apply([](auto* b) { language_arguments(b, {0, 3, 10}); })
    ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WorstCaseRandom)->Apply([](auto* b) { language_arguments(b, {1, 2, 3}); })
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WorstCaseLongLine)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorstCaseLongText)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddCustomRules)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
