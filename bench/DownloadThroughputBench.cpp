// Download throughput: FileDownloader against `curl -o` for the same 200 MB file from the same fake
// hub on loopback, in one run, transfer by transfer in turn. Counters: each one's MB/s, the ratio
// (ours over curl's speed) and the CPU time of one transfer (ours: this process; curl: its own).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "speech/models/FileDownloader.hpp"
#include "speech/models/HFClient.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::models;

constexpr int64_t fileBytes = 200LL * 1024 * 1024;

struct Fixture {
  testsupport::FakeHub hub;
  testsupport::TempDir dir{"corvane-bench"};
  std::string url;

  Fixture() {
    const auto file = hub.root() / "bench/models/weights.bin";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (i * 7919) % 26);
    for (int64_t written = 0; written < fileBytes; written += static_cast<int64_t>(block.size())) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    url = hub.resolveURL("bench/models", "weights.bin");
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Transfer {
  double seconds = 0;
  double cpu = 0;
};

// One transfer by FileDownloader; CPU time is this process's (the fake hub runs in a process of
// its own).
Transfer ours(Fixture& f, benchmark::State& state) {
  const auto partial = f.dir / "downloader.partial";
  const double cpu = cpuSeconds(RUSAGE_SELF);
  const auto started = std::chrono::steady_clock::now();
  const auto result =
      FileDownloader::download(HFClient::authorizedRequest(f.url, 60), "weights.bin", fileBytes, partial, {}, 1, 1.0);
  const Transfer transfer{std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                          cpuSeconds(RUSAGE_SELF) - cpu};
  if (FileDownloader::fileSize(result) != fileBytes) state.SkipWithError("incomplete download");
  std::filesystem::remove(result);
  return transfer;
}

// One transfer by `curl -o`; CPU time is curl's own (the children this process has waited for).
Transfer theirs(Fixture& f, benchmark::State& state) {
  const auto output = f.dir / "curl.bin";
  const double cpu = cpuSeconds(RUSAGE_CHILDREN);
  const auto started = std::chrono::steady_clock::now();
  const auto result = testsupport::runProcess({"curl", "-s", "-f", "-o", output.string(), f.url});
  const Transfer transfer{std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                          cpuSeconds(RUSAGE_CHILDREN) - cpu};
  if (result.exitStatus != 0 || FileDownloader::fileSize(output) != fileBytes) state.SkipWithError("curl failed");
  std::filesystem::remove(output);
  return transfer;
}

// Ours and curl take turns, transfer by transfer (the first of each pair alternates), so that the
// machine's state hits both alike.
void BM_DownloaderAgainstCurl(benchmark::State& state) {
  auto& f = fixture();
  Transfer mine, curl;
  bool oursFirst = true;
  for (auto _ : state) {
    double pair = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const Transfer t = (oursFirst == (turn == 0)) ? ours(f, state) : theirs(f, state);
      Transfer& total = (oursFirst == (turn == 0)) ? mine : curl;
      total.seconds += t.seconds;
      total.cpu += t.cpu;
      pair += t.seconds;
    }
    oursFirst = !oursFirst;
    state.SetIterationTime(pair);  // one iteration is one pair of transfers
  }
  const double n = static_cast<double>(state.iterations());
  const double megabytes = static_cast<double>(fileBytes) / 1e6;
  state.counters["ours_MBps"] = megabytes * n / mine.seconds;
  state.counters["curl_MBps"] = megabytes * n / curl.seconds;
  state.counters["ratio"] = curl.seconds / mine.seconds;
  state.counters["ours_cpu_ms"] = 1e3 * mine.cpu / n;
  state.counters["curl_cpu_ms"] = 1e3 * curl.cpu / n;
}

BENCHMARK(BM_DownloaderAgainstCurl)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
