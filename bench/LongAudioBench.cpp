// One hour of planted audio (a word on every third 80-ms block) through the long-audio window
// stages on the tiny forged Parakeet v3 set at the real widths (1,024 encoder features, 640
// prediction features, two LSTM layers): planning, decoding on pools of 1, 2 and 4 managers,
// merging and seam-gap repair, as the long-audio driver runs them. The merged stream is checked
// against the planted words.
//
// Reported, the pools run in turn five times (least, median and most):
//   pool<n>_rtf        processing time / audio time;
//   speedup2, speedup4 pool 1's time over pool 2's and pool 4's, round by round;
//   pool<n>_peak_growth_mb  the most the process's peak resident memory rose during a run's
//                      decoding stage above what it held just before (the source, the loaded
//                      models and warm runs' working memory included; the windows' token streams
//                      are part of it); _buffers the same in window buffers (240,000 floats), to
//                      set beside pool size + 1;
//   pool<n>_decode_peak_mb  the process's whole resident peak during the decoding stage, so that
//                      memory kept from earlier runs shows too (the rise above counts only what
//                      the stage added to it);
//   cores              the machine's cores (nproc), since the speed-up is bounded by them.
// The models run with the default configuration: each model run gets cores / 4 intra-op threads,
// so that four managers at once do not ask for more threads than there are cores
// (CORVANE_BENCH_THREADS sets another count).
//
// LongAudioHourStages times the stages apart for pools of 1 and 4 (median seconds per hour):
// planning, decoding (with the process's CPU seconds beside it), merging, seam-gap repair.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>

#include <time.h>

#include "bench/Spread.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/foundation/SystemInfo.hpp"
#include "speech/foundation/ThreadPool.hpp"
#include "tests/support/PlantedWords.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
namespace fs = std::filesystem;

constexpr std::int64_t hourSamples = 3600LL * 16000;
constexpr double windowBufferBytes = 240000.0 * sizeof(float);

struct Fixture {
  testsupport::TempDir folder{"corvane-bench"};
  std::optional<AsrModels> models;
  std::shared_ptr<ArrayAudioSampleSource> source;
  std::vector<std::pair<std::int64_t, std::int64_t>> planted;  // (id, frame)
};

Fixture& fixture() {
  static Fixture made;
  static const bool ready = [] {
    Fixture& f = made;
    const auto version = AsrModelVersion::v3;
    const auto options = testsupport::plantedWordSetOptions(version);
    const fs::path repository = f.folder.path() / folderName(version);
    testsupport::writeTdtSet(repository, options);
    AsrModelLoadOptions load;
    load.configuration = AsrModels::defaultConfiguration();
    if (const char* threads = std::getenv("CORVANE_BENCH_THREADS")) load.configuration->intraOpThreads = std::atoi(threads);
    f.models = AsrModels::loadLocal(repository, version, ParakeetEncoderPrecision::int8, load);

    const testsupport::PlantedWords planted = testsupport::plantedWords(hourSamples);
    f.planted = planted.tokens;
    f.source = std::make_shared<ArrayAudioSampleSource>(
        testsupport::tdtScriptedAudio(planted.blockCodes, static_cast<std::size_t>(hourSamples)));
    return true;
  }();
  (void)ready;
  return made;
}

// Resets the kernel's peak resident set of this process to the current one.
void resetPeakMemory();

// Plan, decode on the pool, merge and repair; returns the merged stream. `decodeGrowth` receives
// how far the peak resident memory rose during the decoding stage above what the process held
// when it began.
TokenStream transcribe(const ChunkProcessor& processor, AsrManager& manager, const WorkerPool& pool,
                       double* decodeGrowth = nullptr, double* decodePeak = nullptr) {
  const WindowPlan plan = processor.planWindows(manager);
  const auto before = SystemInfo::currentResidentMemoryBytes().value_or(0);
  resetPeakMemory();
  const auto windows = processor.decodeWindows(plan, pool, manager, manager.decoderLayerCount());
  const auto peak = SystemInfo::peakResidentMemoryBytes().value_or(0);
  if (decodeGrowth) *decodeGrowth = peak > before ? static_cast<double>(peak - before) : 0.0;
  if (decodePeak) *decodePeak = static_cast<double>(peak);
  const TokenVocabulary& vocabulary = manager.vocabulary();
  TokenStream merged = processor.joinWindowStreams(windows, plan.frames, vocabulary, manager.version(),
                                                   manager.config().seamTimingRealignment);
  return processor.repairSeamGaps(merged, pool, manager.decoderLayerCount(), ChunkProcessor::maxModelSamples,
                                  manager.encoderLadderSeconds(), manager.config().seamGapRepairMinGapSeconds,
                                  processor.adaptiveSpeechRmsThreshold(),
                                  ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary);
}

// User and system time of the whole process so far, in seconds.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Each manager's windows run on one pool thread, which one varies from run to run, and a thread's
// first window builds the model runtime's state for that thread. One window on every pool thread
// (and this one) at once: all of them wait until each has a task, so no thread takes two.
void warmEveryPoolThread(const ChunkProcessor& processor, const WorkerPool& pool) {
  ThreadPool& threads = ThreadPool::shared();
  const std::size_t count = threads.threadCount() + 1;
  const WindowPlan plan = processor.planWindows(pool[0]);
  std::latch allStarted(static_cast<std::ptrdiff_t>(count));
  std::vector<std::function<void(std::stop_token)>> tasks;
  for (std::size_t k = 0; k < count; ++k) {
    tasks.emplace_back([&, k](std::stop_token) {
      allStarted.arrive_and_wait();
      const PlannedWindow& window = plan.windows[k % plan.windows.size()];
      benchmark::DoNotOptimize(ChunkProcessor::decodeWindow(window, processor.windowAudio(window),
                                                            pool[k % pool.size()], 2, std::nullopt, {}));
    });
  }
  threads.runAll(std::move(tasks));
}

// Pools of 1, 2 and 4 in turn, round after round (the order rotating), so that a busy machine's
// drift hits every pool alike; the speed-up is taken round by round.
void LongAudioHourPools(benchmark::State& state) {
  Fixture& f = fixture();
  const std::vector<std::int64_t> sizes{1, 2, 4};
  AsrManager manager(ASRConfig::defaultConfig(), *f.models);
  const ChunkProcessor processor(f.source);
  std::vector<WorkerPool> pools;
  for (const std::int64_t size : sizes) {
    auto pool = processor.makeWorkerPool(manager, size);
    if (!pool) throw std::runtime_error("no worker pool");
    pools.push_back(std::move(*pool));
  }
  const auto check = [&](const TokenStream& stream) {
    if (stream.size() != f.planted.size()) throw std::runtime_error("the hour decoded to another token count");
    for (std::size_t k = 0; k < stream.size(); ++k) {
      if (stream[k].token != f.planted[k].first || stream[k].timestamp != f.planted[k].second) {
        throw std::runtime_error("the hour decoded otherwise at token " + std::to_string(k));
      }
    }
  };
  // Warm: every pool thread's runtime state and allocator arena exist before the measured runs.
  warmEveryPoolThread(processor, pools.back());
  for (int warm = 0; warm < 2; ++warm) {
    for (const WorkerPool& pool : pools) check(transcribe(processor, manager, pool));
  }
  std::vector<std::vector<double>> seconds(sizes.size());
  std::vector<double> growth(sizes.size(), 0.0), decodePeak(sizes.size(), 0.0);
  std::vector<double> speedup2, speedup4;
  int round = 0;
  for (auto _ : state) {
    std::vector<double> thisRound(sizes.size());
    for (std::size_t turn = 0; turn < sizes.size(); ++turn) {
      const std::size_t k = (turn + static_cast<std::size_t>(round)) % sizes.size();
      double decodeGrowth = 0, peak = 0;
      const auto started = std::chrono::steady_clock::now();
      const TokenStream stream = transcribe(processor, manager, pools[k], &decodeGrowth, &peak);
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
      check(stream);
      thisRound[k] = elapsed.count();
      seconds[k].push_back(elapsed.count());
      growth[k] = std::max(growth[k], decodeGrowth);
      decodePeak[k] = std::max(decodePeak[k], peak);
    }
    speedup2.push_back(thisRound[0] / thisRound[1]);
    speedup4.push_back(thisRound[0] / thisRound[2]);
    ++round;
  }
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const std::string pool = "pool" + std::to_string(sizes[k]);
    std::vector<double> rtf;
    for (const double s : seconds[k]) rtf.push_back(s / 3600.0);
    benchsupport::reportSpread(state, pool + "_rtf", rtf);
    state.counters[pool + "_peak_growth_mb"] = growth[k] / (1024.0 * 1024.0);
    state.counters[pool + "_peak_growth_buffers"] = growth[k] / windowBufferBytes;
    state.counters[pool + "_decode_peak_mb"] = decodePeak[k] / (1024.0 * 1024.0);
  }
  benchsupport::reportSpread(state, "speedup2", speedup2);
  benchsupport::reportSpread(state, "speedup4", speedup4);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

BENCHMARK(LongAudioHourPools)->Iterations(5)->Unit(benchmark::kSecond);

// The stages apart, for pools of 1 and 4 in turn: planning, decoding, merging and seam-gap repair,
// in seconds per hour (median of the rounds). The stages around decoding take the same time
// whatever the pool; the share they take of the pool of 4's time bounds its speed-up.
void LongAudioHourStages(benchmark::State& state) {
  Fixture& f = fixture();
  AsrManager manager(ASRConfig::defaultConfig(), *f.models);
  const ChunkProcessor processor(f.source);
  std::vector<WorkerPool> pools;
  for (const std::int64_t size : {1, 4}) pools.push_back(std::move(*processor.makeWorkerPool(manager, size)));
  warmEveryPoolThread(processor, pools.back());
  const TokenVocabulary& vocabulary = manager.vocabulary();
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  std::vector<std::vector<double>> plan(2), decode(2), decodeCpu(2), merge(2), repair(2);
  const auto run = [&](std::size_t k) {
    const auto t0 = Clock::now();
    const WindowPlan windows = processor.planWindows(manager);
    const auto t1 = Clock::now();
    const double cpuBefore = processCpuSeconds();
    const auto streams = processor.decodeWindows(windows, pools[k], manager, manager.decoderLayerCount());
    decodeCpu[k].push_back(processCpuSeconds() - cpuBefore);
    const auto t2 = Clock::now();
    const TokenStream merged = processor.joinWindowStreams(streams, windows.frames, vocabulary, manager.version(),
                                                           manager.config().seamTimingRealignment);
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(processor.repairSeamGaps(
        merged, pools[k], manager.decoderLayerCount(), ChunkProcessor::maxModelSamples, manager.encoderLadderSeconds(),
        manager.config().seamGapRepairMinGapSeconds, processor.adaptiveSpeechRmsThreshold(),
        ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary));
    const auto t4 = Clock::now();
    plan[k].push_back(seconds(t0, t1));
    decode[k].push_back(seconds(t1, t2));
    merge[k].push_back(seconds(t2, t3));
    repair[k].push_back(seconds(t3, t4));
  };
  run(0);
  run(1);
  for (auto& figures : {&plan, &decode, &decodeCpu, &merge, &repair}) {
    for (auto& values : *figures) values.clear();
  }
  int round = 0;
  for (auto _ : state) {
    run(static_cast<std::size_t>(round % 2));
    run(static_cast<std::size_t>((round + 1) % 2));
    ++round;
  }
  const char* names[] = {"pool1", "pool4"};
  for (std::size_t k = 0; k < 2; ++k) {
    state.counters[std::string(names[k]) + "_plan_s"] = benchsupport::median(plan[k]);
    state.counters[std::string(names[k]) + "_decode_s"] = benchsupport::median(decode[k]);
    state.counters[std::string(names[k]) + "_decode_cpu_s"] = benchsupport::median(decodeCpu[k]);
    state.counters[std::string(names[k]) + "_merge_s"] = benchsupport::median(merge[k]);
    state.counters[std::string(names[k]) + "_repair_s"] = benchsupport::median(repair[k]);
  }
}

BENCHMARK(LongAudioHourStages)->Iterations(5)->Unit(benchmark::kSecond);

// The peer: the hour's windows decoded on 1 and on 4 plain threads, each with its own manager and
// its share of the windows, without planning, hand-out or merging; the speed-up the machine and
// the model runtime allow.
void LongAudioHourBareThreads(benchmark::State& state) {
  Fixture& f = fixture();
  AsrManager planner(ASRConfig::defaultConfig(), *f.models);
  const ChunkProcessor processor(f.source);
  const WindowPlan plan = processor.planWindows(planner);
  std::vector<std::unique_ptr<AsrManager>> managers;
  for (int k = 0; k < 4; ++k) managers.push_back(std::make_unique<AsrManager>(ASRConfig::defaultConfig(), *f.models));
  const auto decodeOn = [&](std::size_t threads) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        for (std::size_t w = t; w < plan.windows.size(); w += threads) {
          benchmark::DoNotOptimize(ChunkProcessor::decodeWindow(plan.windows[w], processor.windowAudio(plan.windows[w]),
                                                                *managers[t], 2, std::nullopt, {}));
        }
      });
    }
    for (auto& thread : running) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  decodeOn(4);
  std::vector<double> speedup;
  for (auto _ : state) {
    const double one = decodeOn(1);
    const double four = decodeOn(4);
    speedup.push_back(one / four);
  }
  benchsupport::reportSpread(state, "speedup4", speedup);
}

BENCHMARK(LongAudioHourBareThreads)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
