// Grammar normalization at its worst: long digit runs, groups of digits, random bytes of the
// characters the grammars read, one long line and a long text, in every language, and adding many
// custom rules. The goal is at most 100 ms for any input of up to 1,000 bytes, and a cost linear
// in length beyond. Also a new process's first long text: the program runs itself as a child that
// loads one language's grammars and normalizes one text, and reports what that cost.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "normalization/nemo.h"
#include "speech/foundation/SystemInfo.hpp"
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

// What the process has used so far.
struct Usage {
  double wall_ms = 0;
  double cpu_ms = 0;
  long minor_faults = 0;
  long peak_rss_kb = 0;
};

Usage usage_now() {
  Usage usage;
  usage.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  usage.cpu_ms = (static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1e3) +
                 (static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e3);
  usage.minor_faults = self.ru_minflt;
  // The peak of this process image's own memory. Not ru_maxrss: a spawned child's ru_maxrss starts
  // at its parent's peak (the memory it shared until exec), so it would report the parent's.
  usage.peak_rss_kb = static_cast<long>(vocastrand::SystemInfo::peakResidentMemoryBytes().value_or(0) / 1024);
  return usage;
}

const char* const kFirstTextFlag = "--first-text";

// The child of BM_WorstCaseFirstText: loads the language's grammars (with a one-byte text, as a
// caller's first short text does), then normalizes the long text twice, and prints on one line:
// load ms, load faults, first text wall ms, CPU ms and minor faults, peak RSS in kB, second text
// wall ms, load CPU ms, peak RSS in kB after the load.
int first_text_child(const char* language, std::size_t width) {
  const std::string text = width == 0 ? digits(1000) : digit_groups(1000, width);
  const Usage start = usage_now();
  nemo_free_string(nemo_tn_fst("1", language));
  const Usage loaded = usage_now();
  char* first = nemo_tn_fst(text.c_str(), language);
  const Usage after_first = usage_now();
  char* second = nemo_tn_fst(text.c_str(), language);
  const Usage after_second = usage_now();
  const bool same = first != nullptr && second != nullptr && std::strcmp(first, second) == 0;
  nemo_free_string(first);
  nemo_free_string(second);
  if (!same) return 1;
  std::printf("%.3f %ld %.3f %.3f %ld %ld %.3f %.3f %ld\n", loaded.wall_ms - start.wall_ms,
              loaded.minor_faults - start.minor_faults, after_first.wall_ms - loaded.wall_ms,
              after_first.cpu_ms - loaded.cpu_ms, after_first.minor_faults - loaded.minor_faults,
              after_first.peak_rss_kb, after_second.wall_ms - after_first.wall_ms, loaded.cpu_ms - start.cpu_ms,
              loaded.peak_rss_kb);
  return 0;
}

// Runs the child and reads its line; false when it failed.
bool run_first_text_child(const char* language, std::size_t width, std::string& line) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  const std::string width_text = std::to_string(width);
  std::string program = "/proc/self/exe";
  std::vector<char*> arguments = {program.data(), const_cast<char*>(kFirstTextFlag), const_cast<char*>(language),
                                  const_cast<char*>(width_text.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  line.clear();
  char buffer[256];
  ssize_t got = 0;
  while (spawned == 0 && (got = read(pipe_ends[0], buffer, sizeof(buffer))) > 0) line.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !line.empty();
}

// A new process's first long text after it loaded the language's grammars: its wall time is the
// benchmark's time, with counters for its CPU time, minor page faults, the process's peak RSS,
// the load before it and the second text after it (means over the iterations).
void BM_WorstCaseFirstText(benchmark::State& state) {
  const char* language = kLanguages[state.range(0)];
  const auto width = static_cast<std::size_t>(state.range(1));
  double load_ms = 0, load_cpu_ms = 0, load_faults = 0, load_rss_mb = 0, first_cpu_ms = 0, first_faults = 0,
         peak_rss_mb = 0, second_ms = 0;
  for (auto _ : state) {
    std::string line;
    if (!run_first_text_child(language, width, line)) {
      state.SkipWithError("the child process failed");
      return;
    }
    std::istringstream fields(line);
    double load = 0, first = 0, cpu = 0, second = 0, load_cpu = 0;
    long faults_at_load = 0, faults = 0, peak_kb = 0, load_kb = 0;
    fields >> load >> faults_at_load >> first >> cpu >> faults >> peak_kb >> second >> load_cpu >> load_kb;
    state.SetIterationTime(first / 1e3);
    load_ms += load;
    load_cpu_ms += load_cpu;
    load_rss_mb += static_cast<double>(load_kb) / 1024.0;
    load_faults += static_cast<double>(faults_at_load);
    first_cpu_ms += cpu;
    first_faults += static_cast<double>(faults);
    peak_rss_mb += static_cast<double>(peak_kb) / 1024.0;
    second_ms += second;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load_ms / runs;
  state.counters["load_cpu_ms"] = load_cpu_ms / runs;
  state.counters["load_faults"] = load_faults / runs;
  state.counters["load_peak_rss_MB"] = load_rss_mb / runs;
  state.counters["first_cpu_ms"] = first_cpu_ms / runs;
  state.counters["first_faults"] = first_faults / runs;
  state.counters["peak_rss_MB"] = peak_rss_mb / runs;
  state.counters["second_ms"] = second_ms / runs;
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
// range(1): digits in a group, 0 for one run of 1,000 digits.
BENCHMARK(BM_WorstCaseFirstText)->Apply([](auto* b) { language_arguments(b, {0, 3, 10}); })
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WorstCaseRandom)->Apply([](auto* b) { language_arguments(b, {1, 2, 3}); })
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WorstCaseLongLine)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorstCaseLongText)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddCustomRules)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kFirstTextFlag) == 0) {
    return first_text_child(argv[2], static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
