// The CTC keyword spotter over one hour of synthetic log-probabilities (45,000 frames of 80 ms,
// 1025 scores each as the 110M model gives, the blank most likely) with a vocabulary of 100 terms of
// 1 to 8 tokens, beside its floor: the keyword dynamic programme's cell count (frames × (2 × tokens
// + 1), summed over the terms) at 1 ns per cell.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <random>
#include <stdexcept>

#include "speech/asr/ctc/CtcKeywordSpotter.hpp"

namespace {

using namespace vocastrand::asr::ctc;

constexpr std::int64_t frames = 45000;
constexpr std::int64_t scores = 1025;
constexpr std::int64_t blank = scores - 1;
constexpr std::int64_t termCount = 100;

struct Fixture {
  LogProbRows rows;
  CustomVocabularyContext vocabulary;
  double cells = 0;
};

Fixture& fixture() {
  static Fixture made = [] {
    Fixture f;
    std::mt19937 random(2026);
    std::uniform_real_distribution<float> unlikely(-30.0F, -18.0F);
    std::uniform_int_distribution<std::int64_t> token(0, blank - 1);
    std::uniform_int_distribution<std::int64_t> length(1, 8);
    f.rows.assign(frames, std::vector<float>(scores));
    for (auto& row : f.rows) {
      for (auto& value : row) value = unlikely(random);
      // Speech: a token now and then, blanks between.
      if (random() % 4 == 0) {
        row[token(random)] = -0.05F;
      } else {
        row[blank] = -0.02F;
      }
    }
    std::uniform_int_distribution<std::int64_t> place(0, frames - 20);
    for (std::int64_t t = 0; t < termCount; ++t) {
      TokenIds tokens(length(random));
      for (auto& id : tokens) id = token(random);
      // Each term is spoken three times: its tokens on consecutive frames.
      for (int spoken = 0; spoken < 3; ++spoken) {
        const std::int64_t at = place(random);
        for (std::size_t i = 0; i < tokens.size(); ++i) {
          f.rows[at + 2 * i][tokens[i]] = -0.1F;
          f.rows[at + 2 * i + 1][blank] = -0.02F;
        }
      }
      f.cells += static_cast<double>(frames) * static_cast<double>(2 * tokens.size() + 1);
      f.vocabulary.terms.emplace_back("term" + std::to_string(t), std::nullopt, std::nullopt, std::nullopt, tokens);
    }
    return f;
  }();
  return made;
}

void CtcSpotterOneHour(benchmark::State& state) {
  Fixture& f = fixture();
  LogProbRows rows = std::move(f.rows);
  const CtcKeywordSpotter spotter(CtcModels{}, blank);
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::milli> spent{0};
  // The thread's own CPU time beside the wall time: on a shared machine the wall time also holds
  // the waits for a core.
  const auto cpuMilliseconds = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
  };
  double cpu = 0;
  std::size_t detections = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    const double cpuStarted = cpuMilliseconds();
    auto result = spotter.spotKeywordsFromLogProbs(std::move(rows), 0.08, f.vocabulary);
    cpu += cpuMilliseconds() - cpuStarted;
    spent += Clock::now() - started;
    detections = result.detections.size();
    benchmark::DoNotOptimize(result);
    rows = std::move(result.logProbs);  // the rows travel through the result without a copy
  }
  const double perRun = spent.count() / static_cast<double>(state.iterations());
  const double floor = f.cells * 1e-6;  // 1 ns per cell, in milliseconds
  state.counters["spot_ms"] = perRun;
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = perRun / floor;
  state.counters["ns_per_cell"] = perRun * 1e6 / f.cells;
  state.counters["cpu_ratio"] = cpu / static_cast<double>(state.iterations()) / floor;
  state.counters["detections"] = static_cast<double>(detections);
  f.rows = std::move(rows);
}

BENCHMARK(CtcSpotterOneHour)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
